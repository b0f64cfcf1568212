#include "tool/orvik/service/service.hpp"

#include <algorithm>
#include <random>
#include <string>

#include <fmt/format.h>

#include "common/log/log.hpp"

namespace orvik::service {

namespace {

constexpr int kBlocThreshold = 60;

void progress(std::string_view label, int64_t skip) {
  log::WriteStdout(fmt::format("{} {}\n", label, skip));
}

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

// Leaves out the records of users that already have a registration; returns how many.
mongos::Result<int64_t> dropRegistered(const mongos::Context& ctx,
                                       std::vector<models::registermod::RegisterMod>& records) {
  auto [present, err] = models::registermod::RegisteredUsers(ctx, kAppId, records.front().UserId,
                                                             records.back().UserId);
  if (err || present.empty()) return {0, err};
  std::erase_if(records, [&](const auto& r) {
    return std::binary_search(present.begin(), present.end(), r.UserId);
  });
  return {static_cast<int64_t>(present.size()), mongos::Error{}};
}

}  // namespace

mongos::Error SyncUserInfo(const SyncOptions& options) {
  const mongos::Context ctx = mongos::Context::Background();
  int64_t skip = kStartSkip;
  int64_t present = 0;
  auto stopSignal = [&] { return options.stop != nullptr ? options.stop->load() : 0; };
  // Two pages of accounts: while one is copied, the next is read into the other. Accounts,
  // records and encoded documents keep their memory from page to page.
  std::vector<model::TolmUser> pages[2];
  int current = 0;
  model::PageAhead ahead;
  std::vector<models::registermod::RegisterMod> records;
  mongos::InsertBuffer buffer;
  for (bool first = true;; first = false) {
    progress("begin FindTolmUserInfo:", skip);
    std::vector<model::TolmUser>& users = pages[current];
    mongos::Error err = first ? model::FindTolmUserInfo(ctx, skip, kPageSize, &users) : ahead.Take();
    if (err) {
      log::Error("SyncUserInfo FindTolmUserInfo", {log::E(err)});
      return err;
    }
    progress("begin skip:", skip);
    // Every account is copied once the store has nothing after the skip count; an empty
    // batch would only be refused.
    if (users.empty()) break;
    records.resize(users.size());
    for (std::size_t i = 0; i < users.size(); ++i) {
      if (mongos::Error bad = model::CheckAccount(users[i])) {
        log::Error("SyncUserInfo CheckAccount", {log::E(bad)});
        return bad;
      }
      ToRegister(users[i], DrawBlocFlag(), records[i]);
    }
    const bool full = static_cast<int64_t>(users.size()) == kPageSize;
    // A failure below discards the page read ahead, unlogged (PageAhead's destructor waits).
    if (full && stopSignal() == 0) ahead.Start(ctx, users.back().Id, kPageSize, &pages[1 - current]);
    if (options.resume) {
      auto [found, findErr] = dropRegistered(ctx, records);
      if (findErr) {
        log::Error("SyncUserInfo RegisteredUsers", {log::E(findErr)});
        return findErr;
      }
      present += found;
    }
    if (!records.empty()) {
      if (mongos::Error insertErr = models::registermod::AddManyRegisterCode(ctx, &records, buffer)) {
        log::Error("SyncUserInfo AddManyRegisterCode", {log::E(insertErr)});
        return insertErr;
      }
    }
    skip += static_cast<int64_t>(users.size());
    if (!full) break;
    if (int signal = stopSignal()) {
      ahead.Discard();
      log::Error("SyncUserInfo stopped", {log::Any("signal", signal), log::Any("skip", skip)});
      return mongos::Error::Message(fmt::format("stopped by signal {}", signal));
    }
    current = 1 - current;
  }
  if (options.resume) {
    log::Info("SyncUserInfo total:", {log::Any("total", skip), log::Any("present", present)});
  } else {
    log::Info("SyncUserInfo total:", {log::Any("total", skip)});
  }
  return {};
}

}  // namespace orvik::service
