// The copy loop: user accounts into registration records, page by page.
#pragma once

#include <cstdint>

#include "common/mongos/error.hpp"
#include "models/registermod/register.hpp"
#include "tool/orvik/model/userinfo.hpp"

namespace orvik::service {

inline constexpr int64_t kStartSkip = 130000;
inline constexpr int64_t kPageSize = 10000;
inline constexpr int32_t kAppId = 888;

// The registration record of one account; `bloc` is the drawn bloc flag.
models::registermod::RegisterMod ToRegister(const model::TolmUser& user, bool bloc);

// True for a draw of 60 or more out of 0..99: about 40 % of the records.
bool DrawBlocFlag();

// Copies every account from the starting position on, one page and one ordered batch at a
// time, then logs "SyncUserInfo total:". A failed read or insert is logged and returned.
mongos::Error SyncUserInfo();

}  // namespace orvik::service
