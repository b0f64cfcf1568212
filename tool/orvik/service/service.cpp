#include "tool/orvik/service/service.hpp"

#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>

#include <fmt/format.h>

#include "common/log/log.hpp"
#include "tool/orvik/service/pages.hpp"
#include "tool/orvik/service/progress.hpp"

namespace orvik::service {

namespace {

constexpr int kBlocThreshold = 60;

void progress(std::string_view label, int64_t skip) { log::WriteStdout(fmt::format("{} {}\n", label, skip)); }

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

// The users of the page that already have a registration, ascending.
mongos::Result<std::vector<uint64_t>> registered(const mongos::Context& ctx,
                                                 const std::vector<model::TolmUser>& users) {
  return models::registermod::RegisteredUsers(ctx, kAppId, static_cast<uint64_t>(users.front().Id),
                                              static_cast<uint64_t>(users.back().Id));
}

// The accounts expected after the starting position, for the live line; unknown (0) when the
// count fails.
int64_t expectedAccounts(const mongos::Context& ctx) {
  auto [below, err] = model::CountTolmUsers(ctx);
  return err ? 0 : std::max<int64_t>(0, below - kStartSkip);
}

int stopSignal(const SyncOptions& options) { return options.stop != nullptr ? options.stop->load() : 0; }

// The context of the waits that a stop ends.
mongos::Context stoppable(const SyncOptions& options) {
  return options.stopContext != nullptr ? *options.stopContext : mongos::Context::Background();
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
mongos::Error failed(ProgressLine& line, const SyncOptions& options, int64_t skip, const char* message,
                     mongos::Error err, std::vector<log::Field> more = {}) {
  line.End();
  const int signal = stopSignal(options);
  // A wait that the stop itself ended is no failure to report: the stop says it all.
  const bool endedByStop = signal != 0 && options.stopContext != nullptr && err == options.stopContext->Err();
  if (!endedByStop) {
    more.insert(more.begin(), log::E(err));
    log::Error(message, std::move(more));
  }
  if (signal != 0) (void)stopped(line, signal, skip);
  return err;
}

mongos::Error oversized(const model::TolmUser& user, std::size_t size) {
  const auto [field, length] = model::LargestCopiedText(user);
  return mongos::Error::Message(fmt::format(
      "account {}: its registration would be {} bytes, over the store's limit of {}; field \"{}\" "
      "holds {} bytes",
      user.Id, size, kMaxDocumentSize, field, length));
}

// The duplicate-key failure of a plain run over accounts already copied says what completes it.
std::vector<log::Field> duplicateHint(const mongos::Error& err, const SyncOptions& options) {
  constexpr int32_t kDuplicateKey = 11000;
  if (options.resume || err.code() != kDuplicateKey) return {};
  return {log::Any("hint",
                   "registrations of these accounts are stored already; orvik --resume completes the run")};
}

// At a page boundary: a stop asked for ends the walk there, the page read ahead discarded.
mongos::Error stopAtBoundary(ProgressLine& line, const SyncOptions& options, PageWalk& pages, int64_t skip) {
  const int signal = stopSignal(options);
  if (signal == 0) return {};
  pages.Discard();
  return stopped(line, signal, skip);
}

// A page that could not be had: a stop while waiting for it, or a failed read.
mongos::Error pageFailed(ProgressLine& line, const SyncOptions& options, const PageWalk& pages, int64_t skip,
                         mongos::Error err) {
  if (pages.stopped()) return stopped(line, stopSignal(options), skip);
  return failed(line, options, skip, "SyncUserInfo FindTolmUserInfo", std::move(err));
}

}  // namespace

mongos::Error SyncUserInfo(const SyncOptions& options) {
  const mongos::Context ctx = mongos::Context::Background();
  const mongos::Context waits = stoppable(options);
  ProgressLine line(options.progress, STDERR_FILENO);
  if (line.active()) line.Begin(expectedAccounts(waits));
  int64_t skip = kStartSkip;
  int64_t present = 0;
  // The next page is read while this one's stored registrations are looked up, its
  // registrations encoded and inserted. Records and encoded documents keep their memory from
  // page to page.
  PageWalk pages(ctx, kStartSkip, kPageSize, options.stop);
  models::registermod::RegisterMod record;
  mongos::InsertBuffer registrations;
  for (;;) {
    line.Clear();
    progress("begin FindTolmUserInfo:", skip);
    if (mongos::Error err = pages.Next()) return pageFailed(line, options, pages, skip, err);
    progress("begin skip:", skip);
    const auto& users = pages.users();
    // Every account is copied once the store has nothing after the skip count; an empty
    // batch would only be refused.
    if (users.empty()) break;
    if (mongos::Error bad = checkPage(users))
      return failed(line, options, skip, "SyncUserInfo CheckAccount", bad);
    // A failure below discards the page read ahead, unlogged.
    if (pages.full() && stopSignal(options) == 0) pages.ReadAhead();
    std::vector<uint64_t> stored;
    if (options.resume) {
      auto [found, findErr] = registered(waits, users);
      if (findErr) return failed(line, options, skip, "SyncUserInfo RegisteredUsers", findErr);
      // Accounts, not documents: another tool may have stored an account twice.
      found.erase(std::unique(found.begin(), found.end()), found.end());
      present += static_cast<int64_t>(found.size());
      stored = std::move(found);
    }
    registrations.Clear();
    for (const auto& user : users) {
      const bool bloc = DrawBlocFlag();
      if (std::binary_search(stored.begin(), stored.end(), static_cast<uint64_t>(user.Id))) continue;
      ToRegister(user, bloc, record);
      if (mongos::Error encodeErr = models::registermod::AppendRegisterCode(registrations, record)) {
        return failed(line, options, skip, "SyncUserInfo AddManyRegisterCode", encodeErr);
      }
      if (const std::size_t size = registrations.LastSize(); size > kMaxDocumentSize) {
        // The store would refuse the batch at this document, keeping the ones before it: they
        // are stored, and the account is named.
        registrations.DropLast();
        if (!registrations.empty()) {
          if (mongos::Error insertErr = models::registermod::AddManyRegisterCode(ctx, registrations)) {
            return failed(line, options, skip, "SyncUserInfo AddManyRegisterCode", insertErr);
          }
        }
        return failed(line, options, skip, "SyncUserInfo AddManyRegisterCode", oversized(user, size));
      }
    }
    if (!registrations.empty()) {
      if (mongos::Error insertErr = models::registermod::AddManyRegisterCode(ctx, registrations)) {
        return failed(line, options, skip, "SyncUserInfo AddManyRegisterCode", insertErr,
                      duplicateHint(insertErr, options));
      }
    }
    skip += static_cast<int64_t>(users.size());
    line.Advance(skip - kStartSkip);
    if (!pages.full()) break;
    if (mongos::Error stop = stopAtBoundary(line, options, pages, skip)) return stop;
  }
  line.End();
  if (options.resume) {
    log::Info("SyncUserInfo total:", {log::Any("total", skip), log::Any("present", present)});
  } else {
    log::Info("SyncUserInfo total:", {log::Any("total", skip)});
  }
  return {};
}

mongos::Result<VerifyReport> VerifyUserInfo(const SyncOptions& options) {
  const mongos::Context ctx = mongos::Context::Background();
  const mongos::Context waits = stoppable(options);
  ProgressLine line(options.progress, STDERR_FILENO);
  if (line.active()) line.Begin(expectedAccounts(waits));
  VerifyReport report;
  PageWalk pages(ctx, kStartSkip, kPageSize, options.stop);
  // Registrations are looked up from just after the last account of the page before, so that
  // one of an account removed between two pages is counted too.
  uint64_t from = 0;
  for (bool first = true;; first = false) {
    if (mongos::Error err = pages.Next()) {
      return {report, pageFailed(line, options, pages, kStartSkip + report.checked, err)};
    }
    const auto& users = pages.users();
    if (users.empty()) break;
    if (mongos::Error bad = checkPage(users)) {
      return {report, failed(line, options, kStartSkip + report.checked, "SyncUserInfo CheckAccount", bad)};
    }
    if (pages.full() && stopSignal(options) == 0) pages.ReadAhead();
    if (first) from = static_cast<uint64_t>(users.front().Id);
    const auto to = static_cast<uint64_t>(users.back().Id);
    auto [found, findErr] = models::registermod::RegisteredUsers(waits, kAppId, from, to);
    if (findErr) {
      return {report,
              failed(line, options, kStartSkip + report.checked, "SyncUserInfo RegisteredUsers", findErr)};
    }
    // Both lists ascend: one pass tells the accounts without a registration and the
    // registrations without an account.
    auto stored = found.begin();
    for (const auto& user : users) {
      const auto id = static_cast<uint64_t>(user.Id);
      for (; stored != found.end() && *stored < id; ++stored) ++report.orphaned;
      if (stored != found.end() && *stored == id) {
        const auto first = stored;
        while (stored != found.end() && *stored == id) ++stored;
        if (stored - first > 1) {
          ++report.duplicated;
          if (report.firstDuplicated.size() < VerifyReport::kNamed) report.firstDuplicated.push_back(user.Id);
        }
        continue;
      }
      ++report.missing;
      if (report.firstMissing.size() < VerifyReport::kNamed) report.firstMissing.push_back(user.Id);
    }
    report.orphaned += found.end() - stored;
    report.checked += static_cast<int64_t>(users.size());
    line.Advance(report.checked);
    from = to + 1;
    if (!pages.full()) break;
    if (mongos::Error stop = stopAtBoundary(line, options, pages, kStartSkip + report.checked)) {
      return {report, stop};
    }
  }
  line.End();
  std::vector<log::Field> fields = {log::Any("checked", report.checked), log::Any("missing", report.missing),
                                    log::Any("orphaned", report.orphaned),
                                    log::Any("duplicated", report.duplicated),
                                    log::Any("missingUsers", report.firstMissing)};
  if (report.duplicated > 0) fields.push_back(log::Any("duplicatedUsers", report.firstDuplicated));
  if (report.checked == 0) log::Warn("SyncUserInfo verify: no account was checked", {});
  if (report.missing > 0 || report.duplicated > 0) {
    log::Error("SyncUserInfo verify:", fields);
  } else {
    log::Info("SyncUserInfo verify:", fields);
  }
  return {report, {}};
}

}  // namespace orvik::service
