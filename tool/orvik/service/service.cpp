#include "tool/orvik/service/service.hpp"

#include <algorithm>
#include <random>
#include <string>

#include <fmt/format.h>

#include "common/log/log.hpp"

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

}  // namespace

mongos::Error SyncUserInfo(const SyncOptions& options) {
  const mongos::Context ctx = mongos::Context::Background();
  int64_t skip = kStartSkip;
  int64_t present = 0;
  auto stopSignal = [&] { return options.stop != nullptr ? options.stop->load() : 0; };
  // The page's accounts and its encoded registrations keep their memory from page to page.
  // Once a page's registrations are encoded, the next page is read into the same accounts
  // while they are inserted.
  std::vector<model::TolmUser> users;
  models::registermod::RegisterMod record;
  mongos::InsertBuffer registrations;
  model::PageAhead ahead;
  for (bool first = true;; first = false) {
    progress("begin FindTolmUserInfo:", skip);
    mongos::Error err = first ? model::FindTolmUserInfo(ctx, skip, kPageSize, &users) : ahead.Take();
    if (err) {
      log::Error("SyncUserInfo FindTolmUserInfo", {log::E(err)});
      return err;
    }
    progress("begin skip:", skip);
    // Every account is copied once the store has nothing after the skip count; an empty
    // batch would only be refused.
    if (users.empty()) break;
    for (const auto& user : users) {
      if (mongos::Error bad = model::CheckAccount(user)) {
        log::Error("SyncUserInfo CheckAccount", {log::E(bad)});
        return bad;
      }
    }
    std::vector<uint64_t> stored;
    if (options.resume) {
      auto [found, findErr] = registered(ctx, users);
      if (findErr) {
        log::Error("SyncUserInfo RegisteredUsers", {log::E(findErr)});
        return findErr;
      }
      present += static_cast<int64_t>(found.size());
      stored = std::move(found);
    }
    registrations.Clear();
    for (const auto& user : users) {
      const bool bloc = DrawBlocFlag();
      if (std::binary_search(stored.begin(), stored.end(), static_cast<uint64_t>(user.Id))) continue;
      ToRegister(user, bloc, record);
      if (mongos::Error encodeErr = models::registermod::AppendRegisterCode(registrations, record)) {
        log::Error("SyncUserInfo AddManyRegisterCode", {log::E(encodeErr)});
        return encodeErr;
      }
    }
    const auto count = static_cast<int64_t>(users.size());
    const bool full = count == kPageSize;
    // From here the accounts belong to the read ahead. A failure below discards that page,
    // unlogged (PageAhead's destructor waits for it).
    if (full && stopSignal() == 0) ahead.Start(ctx, users.back().Id, kPageSize, &users);
    if (!registrations.empty()) {
      if (mongos::Error insertErr = models::registermod::AddManyRegisterCode(ctx, registrations)) {
        log::Error("SyncUserInfo AddManyRegisterCode", {log::E(insertErr)});
        return insertErr;
      }
    }
    skip += count;
    if (!full) break;
    if (int signal = stopSignal()) {
      ahead.Discard();
      log::Error("SyncUserInfo stopped", {log::Any("signal", signal), log::Any("skip", skip)});
      return mongos::Error::Message(fmt::format("stopped by signal {}", signal));
    }
  }
  if (options.resume) {
    log::Info("SyncUserInfo total:", {log::Any("total", skip), log::Any("present", present)});
  } else {
    log::Info("SyncUserInfo total:", {log::Any("total", skip)});
  }
  return {};
}

}  // namespace orvik::service
