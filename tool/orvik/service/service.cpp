#include "tool/orvik/service/service.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <random>
#include <string>

#include <fmt/format.h>

#include "common/log/log.hpp"
#include "tool/orvik/service/progress.hpp"

namespace orvik::service {

namespace {

constexpr int kBlocThreshold = 60;

}  // namespace

bool DrawBlocFlag() {
  static thread_local std::mt19937 engine{std::random_device{}()};
  std::uniform_int_distribution<int> draw(0, 99);
  return draw(engine) >= kBlocThreshold;
}

void ToRegister(const model::TolmUser& user, bool bloc, models::registermod::RegisterMod& out) {
  out.UserId = static_cast<uint64_t>(user.Id);
  out.AppId = kAppId;
  out.SysType = user.Device;
  out.DevType = user.Device;
  out.Mobile = user.Mobile;
  out.IP = user.RegIp;
  out.Name = user.NickName;
  out.IsDirect = user.IsDirect;
  out.DistrictCode = user.DistrictCode;
  out.DC.clear();
  out.ParentPromCode.clear();
  out.PromCode = user.AgentInviteCode;
  out.RegisterTime = user.CreatedAt;
  out.IsDeduction = false;
  out.BlocDeduction = bloc;
  out.CreatedAt = {};
}

models::registermod::RegisterMod ToRegister(const model::TolmUser& user, bool bloc) {
  models::registermod::RegisterMod record;
  ToRegister(user, bloc, record);
  return record;
}

namespace {

// Where a walk starts: at the starting position by skip count, or after an account, where its
// positions count from 0.
struct WalkStart {
  std::optional<int64_t> afterId{};
  // The store holds no account after `afterId`: the walk has no page to read.
  bool nothingAfter = false;
  int64_t position() const { return afterId ? 0 : kStartSkip; }
};

// What a page's work failed with: logged under `message`, the error first, then `fields`.
struct PageFailure {
  const char* message = "";
  mongos::Error err{};
  std::vector<log::Field> fields{};
  explicit operator bool() const { return static_cast<bool>(err); }
};

// What a walk does with each page of accounts it read and checked.
using PageWork = std::function<PageFailure(const std::vector<model::TolmUser>& users)>;

// The signal that a stop asked for, 0 for none.
int stopSignal(const SyncOptions& options) {
  return options.stop != nullptr ? options.stop->CancelCause() : 0;
}

void announce(std::string_view label, int64_t skip) { log::WriteStdout(fmt::format("{} {}\n", label, skip)); }

// The context of the waits that a stop ends.
mongos::Context stoppable(const SyncOptions& options) {
  return options.stop != nullptr ? *options.stop : mongos::Context::Background();
}

// The accounts expected after the start, for the live line; unknown (0) when the count fails.
int64_t expectedAccounts(const mongos::Context& ctx, const WalkStart& start) {
  if (start.nothingAfter) return 0;
  if (start.afterId) {
    auto [after, err] = model::CountTolmUsersAfter(ctx, *start.afterId);
    return err ? 0 : after;
  }
  auto [below, err] = model::CountTolmUsers(ctx);
  return err ? 0 : std::max<int64_t>(0, below - kStartSkip);
}

mongos::Error stopped(ProgressLine& line, int signal, int64_t skip) {
  line.End();
  log::Error("SyncUserInfo stopped", {log::Any("signal", signal), log::Any("skip", skip)});
  return mongos::Error::Message(fmt::format("stopped by signal {}", signal));
}

mongos::Error checkPage(const std::vector<model::TolmUser>& users) {
  for (const auto& user : users) {
    if (mongos::Error bad = model::CheckAccount(user)) return bad;
  }
  return {};
}

// A failure ends the live line before it is logged, so that the two never share a line. A run
// that fails after a stop was asked for says both; its status is the stop's.
mongos::Error failed(ProgressLine& line, const SyncOptions& options, int64_t skip, PageFailure failure) {
  line.End();
  const int signal = stopSignal(options);
  // A wait that the stop itself ended is no failure to report: the stop says it all.
  const bool endedByStop = signal != 0 && failure.err.IsCancelled();
  if (!endedByStop) {
    failure.fields.insert(failure.fields.begin(), log::E(failure.err));
    log::Error(failure.message, std::move(failure.fields));
  }
  if (signal != 0) (void)stopped(line, signal, skip);
  return failure.err;
}

// Walks the accounts from the starting position, page by page, until a page that is not full:
// each page's accounts are checked (CheckAccount), the next page is read ahead, then `work` runs
// on the page. With `announcePages`, each page is announced on standard output ("begin
// FindTolmUserInfo:", "begin skip:"). A failed read, a refused account or a failed page is
// logged and returned; a stop asked for ends the walk at the next page boundary, or at once
// while it waits for a page, with "SyncUserInfo stopped". `walked` counts the accounts of the
// pages done.
mongos::Error walkPages(const SyncOptions& options, const WalkStart& start, bool announcePages,
                        const PageWork& work, int64_t* walked) {
  ProgressLine line(options.progress, STDERR_FILENO);
  const int64_t expected =
      line.active() || options.counts != nullptr ? expectedAccounts(stoppable(options), start) : 0;
  if (line.active()) line.Begin(expected);
  if (options.counts != nullptr) options.counts->expected = expected;
  *walked = 0;
  model::PageAhead pages(stoppable(options), kStartSkip, kPageSize, start.afterId);
  for (;;) {
    const int64_t skip = start.position() + *walked;
    if (announcePages) {
      line.Clear();
      announce("begin FindTolmUserInfo:", skip);
      line.Redraw();
    }
    if (mongos::Error err = start.nothingAfter ? mongos::Error{} : pages.Next()) {
      if (err.IsCancelled() && stopSignal(options) != 0) return stopped(line, stopSignal(options), skip);
      return failed(line, options, skip, {"SyncUserInfo FindTolmUserInfo", std::move(err)});
    }
    if (announcePages) {
      line.Clear();
      announce("begin skip:", skip);
      line.Redraw();
    }
    const auto& users = pages.users();
    // Every account is walked once the store has nothing after the last one read.
    if (users.empty()) break;
    if (mongos::Error bad = checkPage(users))
      return failed(line, options, skip, {"SyncUserInfo CheckAccount", bad});
    // A failure below discards the page read ahead, unlogged.
    if (pages.full() && stopSignal(options) == 0) pages.ReadAhead();
    if (PageFailure failure = work(users)) return failed(line, options, skip, std::move(failure));
    *walked += static_cast<int64_t>(users.size());
    line.Advance(*walked);
    if (options.counts != nullptr) {
      options.counts->walked = *walked;
      if (options.afterPage) options.afterPage();
    }
    if (!pages.full()) break;
    if (const int signal = stopSignal(options)) {
      pages.Discard();
      return stopped(line, signal, start.position() + *walked);
    }
  }
  line.End();
  return {};
}

// The users of the page that already have a registration, ascending.
mongos::Result<std::vector<uint64_t>> registered(const mongos::Context& ctx,
                                                 const std::vector<model::TolmUser>& users) {
  return models::registermod::RegisteredUsers(ctx, kAppId, static_cast<uint64_t>(users.front().Id),
                                              static_cast<uint64_t>(users.back().Id));
}

mongos::Error oversized(const model::TolmUser& user, std::size_t size) {
  const auto [field, length] = model::LargestCopiedText(user);
  return mongos::Error::Message(fmt::format(
      "account {}: its registration would be {} bytes, over the store's limit of {}; field \"{}\" "
      "holds {} bytes",
      user.Id, size, kMaxDocumentSize, field, length));
}

constexpr int32_t kDuplicateKey = 11000;

// The duplicate-key failure of a plain run over accounts already copied says what completes it.
std::vector<log::Field> duplicateHint(const mongos::Error& err, const SyncOptions& options) {
  if (options.resume || err.code() != kDuplicateKey) return {};
  return {log::Any("hint",
                   "registrations of these accounts are stored already; orvik --resume completes the run")};
}

// What the end of the insert's grace says, from the first line that reports it on.
std::string graceEnded(std::chrono::milliseconds grace) {
  return fmt::format(
      "the store did not answer the page's insert within {} s of the stop: given up; whether the page was "
      "stored is unknown, and orvik --resume completes the run",
      std::chrono::duration_cast<std::chrono::seconds>(grace).count());
}

// The copy of one page: its stored registrations looked up (with --resume), the others encoded
// and inserted as one ordered batch. Records and encoded documents keep their memory from page
// to page.
class PageCopy {
 public:
  explicit PageCopy(const SyncOptions& options)
      : options_(options),
        waits_(stoppable(options)),
        // The insert in flight at a stop finishes, but a store that no longer answers it does not
        // hold the stop.
        insertWithin_(waits_.WithGraceAfterCancel(options.insertGrace, graceEnded(options.insertGrace))) {}

  PageFailure operator()(const std::vector<model::TolmUser>& users) {
    if (!options_.resume) return copy(users, {});
    // Another run may store part of the page between the lookup and the insert: the store
    // refuses it as duplicates, keeping what came before, and the page is looked up again for
    // as long as each lookup finds more of it stored. Every account of a page done is then
    // stored, by this run or before it.
    int64_t ours = 0;
    std::size_t known = 0;
    for (int attempt = 1;; ++attempt) {
      // Past the highest account registered when the run began, nothing is stored but by another
      // run at the same time: an incremental run looks up a page only once its insert met one.
      if (options_.incremental && attempt == 1) {
        last_ = copy(users, {}, &ours);
      } else {
        auto [found, findErr] = registered(waits_, users);
        if (findErr) return {"SyncUserInfo RegisteredUsers", findErr};
        if (attempt > 1 && found.size() <= known) return std::move(last_);
        known = found.size();
        last_ = copy(users, found, &ours);
      }
      if (!last_) return counted(users, ours);
      if (last_.err.code() != kDuplicateKey) return std::move(last_);
      log::Warn("SyncUserInfo another run stored part of the page: looking it up again",
                {log::Any("first", users.front().Id), log::Any("attempt", attempt)});
    }
  }

  int64_t present() const { return present_; }

 private:
  // The page is done: the accounts this run did not store were stored already.
  PageFailure counted(const std::vector<model::TolmUser>& users, int64_t ours) {
    present_ += static_cast<int64_t>(users.size()) - ours;
    if (options_.counts != nullptr) options_.counts->present = present_;
    return {};
  }

  // Inserts the registrations of the page's users that `stored` (ascending) does not hold;
  // `inserted` counts the ones stored.
  PageFailure copy(const std::vector<model::TolmUser>& users, const std::vector<uint64_t>& stored,
                   int64_t* inserted = nullptr) {
    registrations_.Clear();
    for (const auto& user : users) {
      const bool bloc = DrawBlocFlag();
      if (std::binary_search(stored.begin(), stored.end(), static_cast<uint64_t>(user.Id))) continue;
      ToRegister(user, bloc, record_);
      if (mongos::Error encodeErr = models::registermod::AppendRegisterCode(registrations_, record_)) {
        return {"SyncUserInfo AddManyRegisterCode", encodeErr};
      }
      if (const std::size_t size = registrations_.LastSize(); size > kMaxDocumentSize) {
        // The store would refuse the batch at this document, keeping the ones before it: they
        // are stored, and the account is named.
        registrations_.DropLast();
        if (PageFailure failure = insert(inserted)) return failure;
        return {"SyncUserInfo AddManyRegisterCode", oversized(user, size)};
      }
    }
    return insert(inserted);
  }

  PageFailure insert(int64_t* inserted) {
    if (registrations_.empty()) return {};
    int64_t stored = 0;
    mongos::Error err = models::registermod::AddManyRegisterCode(insertWithin_, registrations_, &stored);
    if (inserted != nullptr) *inserted += stored;
    if (options_.counts != nullptr) options_.counts->copied += stored;

    if (err) return {"SyncUserInfo AddManyRegisterCode", err, duplicateHint(err, options_)};
    return {};
  }

  const SyncOptions& options_;
  const mongos::Context waits_;
  const mongos::Context insertWithin_;
  int64_t present_ = 0;
  PageFailure last_;  // the failure of a page's last insert
  models::registermod::RegisterMod record_;
  mongos::InsertBuffer registrations_;
};

// The verifying look at one page: one range query finds its users' registrations.
class PageVerify {
 public:
  // The largest account number a registration can name: userId is stored as a 64-bit integer.
  static constexpr uint64_t kLastUserId = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

  PageVerify(const SyncOptions& options, VerifyReport& report)
      : waits_(stoppable(options)), report_(report) {}

  PageFailure operator()(const std::vector<model::TolmUser>& users) {
    // Registrations are looked up from just after the last account of the page before, so that
    // one of an account removed between two pages is counted too.
    if (first_) from_ = static_cast<uint64_t>(users.front().Id);
    first_ = false;
    const auto to = static_cast<uint64_t>(users.back().Id);
    auto [found, findErr] = models::registermod::RegisteredUsers(waits_, kAppId, from_, to);
    if (findErr) return {"SyncUserInfo RegisteredUsers", findErr};
    // Both lists ascend: one pass tells the accounts without a registration and the
    // registrations without an account.
    auto stored = found.begin();
    for (const auto& user : users) {
      const auto id = static_cast<uint64_t>(user.Id);
      for (; stored != found.end() && *stored < id; ++stored) ++report_.orphaned;
      if (stored != found.end() && *stored == id) {
        const auto firstOfId = stored;
        while (stored != found.end() && *stored == id) ++stored;
        if (stored - firstOfId > 1) {
          ++report_.duplicated;
          if (report_.firstDuplicated.size() < VerifyReport::kNamed)
            report_.firstDuplicated.push_back(user.Id);
        }
        continue;
      }
      ++report_.missing;
      if (report_.firstMissing.size() < VerifyReport::kNamed) report_.firstMissing.push_back(user.Id);
    }
    report_.orphaned += found.end() - stored;
    report_.checked += static_cast<int64_t>(users.size());
    from_ = to + 1;
    return {};
  }

  // Registrations above the last account walked: the walk's range has no end but the store's
  // last account, so those of accounts removed after it are orphaned too.
  PageFailure Finish() {
    if (first_) return {};
    auto [found, findErr] = models::registermod::RegisteredUsers(waits_, kAppId, from_, kLastUserId);
    if (findErr) return {"SyncUserInfo RegisteredUsers", findErr};
    report_.orphaned += static_cast<int64_t>(found.size());
    return {};
  }

 private:
  const mongos::Context waits_;
  VerifyReport& report_;
  bool first_ = true;
  uint64_t from_ = 0;
};

}  // namespace

namespace {

// The user store's side of an incremental run's start: its highest account, and whether an
// account lies at the starting position.
struct AccountsEnd {
  std::optional<int64_t> last;
  bool startHeld = false;
  mongos::Error err;
};

AccountsEnd accountsEnd(const mongos::Context& ctx) {
  auto [last, err] = model::LastAccount(ctx);
  if (err || !last) return {last, false, std::move(err)};
  auto [held, heldErr] = model::AccountAtOrBefore(ctx, kStartSkip, *last);
  return {last, held, std::move(heldErr)};
}

// Where an incremental run starts: after the highest account that has its registration, when
// that account lies at or after the starting position. The two stores are asked at once: the
// statistics store for its highest registration, the user store for its highest account and
// whether the starting position holds one. With no account above that registration, that is all
// (the walk reads no page); otherwise the user store says whether the registration lies at or
// after the starting position.
std::pair<WalkStart, PageFailure> incrementalStart(const SyncOptions& options) {
  const mongos::Context ctx = stoppable(options);
  auto accounts = std::async(std::launch::async, [ctx] { return accountsEnd(ctx); });
  auto [registered, registeredErr] =
      models::registermod::LastRegisteredUser(ctx, kAppId, model::kUserIdBound);
  AccountsEnd end = accounts.get();
  if (registeredErr) return {{}, {"SyncUserInfo LastRegisteredUser", std::move(registeredErr)}};
  if (end.err) return {{}, {"SyncUserInfo FindTolmUserInfo", std::move(end.err)}};
  if (!registered || !end.startHeld) return {{}, {}};
  const auto afterId = static_cast<int64_t>(*registered);
  if (*end.last <= afterId) return {{.afterId = afterId, .nothingAfter = true}, {}};
  auto [atOrAfterStart, startErr] = model::AccountAtOrBefore(ctx, kStartSkip, afterId);
  if (startErr) return {{}, {"SyncUserInfo FindTolmUserInfo", std::move(startErr)}};
  if (!atOrAfterStart) return {{}, {}};
  return {{.afterId = afterId}, {}};
}

}  // namespace

mongos::Error SyncUserInfo(const SyncOptions& options) {
  WalkStart start;
  SyncOptions walk = options;
  if (options.incremental) {
    walk.resume = true;
    auto [found, failure] = incrementalStart(options);
    if (failure) {
      ProgressLine none(false, STDERR_FILENO);
      return failed(none, options, kStartSkip, std::move(failure));
    }
    start = found;
    if (start.afterId) {
      log::Info("SyncUserInfo incremental:", {log::Any("from", *start.afterId)});
    } else {
      log::Info("SyncUserInfo incremental:", {log::Any("skip", kStartSkip)});
    }
    if (options.counts != nullptr) options.counts->startedAfter = start.afterId;
  }
  PageCopy copy(walk);
  int64_t walked = 0;
  if (mongos::Error err = walkPages(walk, start, true, std::ref(copy), &walked)) return err;
  const int64_t total = start.position() + walked;
  if (start.afterId) {
    log::Info("SyncUserInfo total:", {log::Any("total", total), log::Any("present", copy.present()),
                                      log::Any("from", *start.afterId)});
  } else if (walk.resume) {
    log::Info("SyncUserInfo total:", {log::Any("total", total), log::Any("present", copy.present())});
  } else {
    log::Info("SyncUserInfo total:", {log::Any("total", total)});
  }
  return {};
}

mongos::Result<VerifyReport> VerifyUserInfo(const SyncOptions& options) {
  VerifyReport report;
  PageVerify verify(options, report);
  int64_t walked = 0;
  mongos::Error err = walkPages(options, WalkStart{}, false, std::ref(verify), &walked);
  if (!err) {
    ProgressLine ended(false, STDERR_FILENO);
    if (PageFailure failure = verify.Finish())
      err = failed(ended, options, kStartSkip + walked, std::move(failure));
  }
  std::vector<log::Field> fields = {log::Any("checked", report.checked), log::Any("missing", report.missing),
                                    log::Any("orphaned", report.orphaned),
                                    log::Any("duplicated", report.duplicated),
                                    log::Any("missingUsers", report.firstMissing)};
  if (report.duplicated > 0) fields.push_back(log::Any("duplicatedUsers", report.firstDuplicated));
  if (err) {
    // The line a wrapper reads is there in every case: how far the walk got, and why it ended.
    const int signal = stopSignal(options);
    fields.push_back(
        log::Any("incomplete", signal != 0 ? fmt::format("stopped by signal {}", signal) : err.Text()));
    fields.push_back(log::Any("skip", kStartSkip + walked));
    log::Error("SyncUserInfo verify: could not check every account", fields);
    return {report, err};
  }
  if (report.checked == 0) {
    log::Warn("SyncUserInfo verify: no account was checked", {log::Any("skip", kStartSkip)});
  }
  if (report.missing > 0 || report.duplicated > 0) {
    log::Error("SyncUserInfo verify:", fields);
  } else {
    log::Info("SyncUserInfo verify:", fields);
  }
  return {report, {}};
}

}  // namespace orvik::service
