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

models::registermod::RegisterMod ToRegister(const model::TolmUser& user, bool bloc) {
  return models::registermod::RegisterMod{
      .UserId = static_cast<uint64_t>(user.Id),
      .AppId = kAppId,
      .SysType = user.Device,
      .DevType = user.Device,
      .Mobile = user.Mobile,
      .IP = user.RegIp,
      .Name = user.NickName,
      .IsDirect = user.IsDirect,
      .DistrictCode = user.DistrictCode,
      .DC = "",
      .ParentPromCode = "",
      .PromCode = user.AgentInviteCode,
      .RegisterTime = user.CreatedAt,
      .IsDeduction = false,
      .BlocDeduction = bloc,
      .CreatedAt = {},
  };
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
  int64_t lastId = 0;
  std::vector<models::registermod::RegisterMod> records;
  records.reserve(kPageSize);
  for (bool first = true;; first = false) {
    progress("begin FindTolmUserInfo:", skip);
    auto [users, err] = first ? model::FindTolmUserInfo(ctx, skip, kPageSize)
                              : model::FindTolmUserInfoAfter(ctx, lastId, kPageSize);
    if (err) {
      log::Error("SyncUserInfo FindTolmUserInfo", {log::E(err)});
      return err;
    }
    progress("begin skip:", skip);
    // Every account is copied once the store has nothing after the skip count; an empty
    // batch would only be refused.
    if (users.empty()) break;
    lastId = users.back().Id;
    records.clear();
    for (const auto& user : users) {
      if (mongos::Error bad = model::CheckAccount(user)) {
        log::Error("SyncUserInfo CheckAccount", {log::E(bad)});
        return bad;
      }
      records.push_back(ToRegister(user, DrawBlocFlag()));
    }
    if (options.resume) {
      auto [found, findErr] = dropRegistered(ctx, records);
      if (findErr) {
        log::Error("SyncUserInfo RegisteredUsers", {log::E(findErr)});
        return findErr;
      }
      present += found;
    }
    if (!records.empty()) {
      if (mongos::Error insertErr = models::registermod::AddManyRegisterCode(ctx, &records)) {
        log::Error("SyncUserInfo AddManyRegisterCode", {log::E(insertErr)});
        return insertErr;
      }
    }
    skip += static_cast<int64_t>(users.size());
    if (static_cast<int64_t>(users.size()) < kPageSize) break;
    if (int signal = options.stop != nullptr ? options.stop->load() : 0) {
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
