// The copy loop: user accounts into registration records, page by page.
#pragma once

#include <atomic>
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
// The same, written over a record whose texts keep their memory.
void ToRegister(const model::TolmUser& user, bool bloc, models::registermod::RegisterMod& out);

// True for a draw of 60 or more out of 0..99: about 40 % of the records.
bool DrawBlocFlag();

struct SyncOptions {
  // Registrations already stored for a page's users count as copied and are not inserted
  // again; the total line then also gives how many were present.
  bool resume = false;
  // Once it holds a signal number, the run stops after the page in flight.
  const std::atomic<int>* stop = nullptr;
};

// Copies every account from the starting position on, one page and one ordered batch at a
// time, then logs "SyncUserInfo total:". The first page is found by skip count, every later
// one by the number of the last account read. A failed read or insert, an account that cannot
// be copied, or a stop is logged and returned.
mongos::Error SyncUserInfo(const SyncOptions& options = {});

}  // namespace orvik::service
