// The copy loop: user accounts into registration records, page by page.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "common/mongos/error.hpp"
#include "models/registermod/register.hpp"
#include "tool/orvik/model/userinfo.hpp"

namespace orvik::service {

inline constexpr int64_t kStartSkip = 130000;
inline constexpr int64_t kPageSize = 10000;
inline constexpr int32_t kAppId = 888;
// The largest document a MongoDB deployment stores (its maxBsonObjectSize).
inline constexpr std::size_t kMaxDocumentSize = 16 * 1024 * 1024;

// The registration record of one account; `bloc` is the drawn bloc flag.
models::registermod::RegisterMod ToRegister(const model::TolmUser& user, bool bloc);
// The same, written over a record whose texts keep their memory.
void ToRegister(const model::TolmUser& user, bool bloc, models::registermod::RegisterMod& out);

// True for a draw of 60 or more out of 0..99: about 40 % of the records.
bool DrawBlocFlag();

// How far a walk got: kept up to date after each page for a caller that reports it.
struct WalkCounts {
  int64_t expected = 0;  // accounts expected after the starting position (0: not known)
  int64_t walked = 0;    // accounts of the pages done
  int64_t copied = 0;    // registrations stored by this run
  int64_t present = 0;   // accounts whose registration was stored already (--resume)
  // The account an incremental run started after; none when it started at the starting position.
  std::optional<int64_t> startedAfter{};
};

struct SyncOptions {
  // Registrations already stored for a page's users count as copied and are not inserted
  // again; the total line then also gives how many were present.
  bool resume = false;
  // Only the accounts after the highest one that has its registration are walked, as with
  // `resume`; when that account lies before the starting position, or none has one, the walk
  // starts there. An account added below the start is left to a full walk.
  bool incremental = false;
  // The run's stop: once it is cancelled, with the signal as its cause, the run stops after the
  // page in flight, and every wait of the run but that page's insert ends at once (the count for
  // the live line, page reads, lookups of stored registrations). None: no stop.
  const mongos::Context* stop = nullptr;
  // Keeps a live progress line on standard error while it is a terminal.
  bool progress = false;
  // How long after a stop a page's insert in flight may still take; then it is given up.
  std::chrono::milliseconds insertGrace = std::chrono::seconds(10);
  // When given, kept up to date after each page, and the expected count is read even without
  // a live line; `afterPage` is then called after each page.
  WalkCounts* counts = nullptr;
  std::function<void()> afterPage{};
};

// What a verifying walk found.
struct VerifyReport {
  // How many of the accounts without a registration are named.
  static constexpr std::size_t kNamed = 100;
  int64_t checked = 0;                     // accounts looked at
  int64_t missing = 0;                     // accounts without a registration of the application
  int64_t orphaned = 0;                    // registrations in the walked range whose account is gone
  int64_t duplicated = 0;                  // accounts with more than one registration of the application
  std::vector<int64_t> firstMissing{};     // the first kNamed missing accounts, ascending
  std::vector<int64_t> firstDuplicated{};  // the first kNamed duplicated accounts, ascending
};

// Copies every account from the starting position on, one page and one ordered batch at a
// time, then logs "SyncUserInfo total:". An incremental run first logs where it starts,
// "SyncUserInfo incremental:" with "from" (the account it starts after) or "skip"; its page lines
// and total then count from that account. The first page is found by skip count, every later
// one by the number of the last account read. A failed read or insert, an account that cannot
// be copied, or a stop is logged and returned. A page's insert in flight at a stop finishes,
// unless the store leaves it unanswered for `insertGrace`.
mongos::Error SyncUserInfo(const SyncOptions& options = {});

// Walks the accounts as SyncUserInfo does, reading only: for each page, one range query finds
// its users' registrations. Writes nothing to either store and nothing to standard output but
// the closing log line "SyncUserInfo verify:" (checked, missing, orphaned, missingUsers), at
// ERROR when an account lacks its registration. A failed read, a bad account or a stop is
// logged and returned, with what was counted so far.
mongos::Result<VerifyReport> VerifyUserInfo(const SyncOptions& options = {});

}  // namespace orvik::service
