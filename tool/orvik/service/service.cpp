#include "tool/orvik/service/service.hpp"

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

mongos::Error SyncUserInfo() {
  const mongos::Context ctx = mongos::Context::Background();
  int64_t skip = kStartSkip;
  std::vector<models::registermod::RegisterMod> records;
  records.reserve(kPageSize);
  for (;;) {
    progress("begin FindTolmUserInfo:", skip);
    auto [users, err] = model::FindTolmUserInfo(ctx, skip, kPageSize);
    if (err) {
      log::Error("SyncUserInfo FindTolmUserInfo", {log::E(err)});
      return err;
    }
    progress("begin skip:", skip);
    // Every account is copied once the store has nothing after the skip count; an empty
    // batch would only be refused.
    if (users.empty()) break;
    records.clear();
    for (const auto& user : users) records.push_back(ToRegister(user, DrawBlocFlag()));
    if (mongos::Error insertErr = models::registermod::AddManyRegisterCode(ctx, &records)) {
      log::Error("SyncUserInfo AddManyRegisterCode", {log::E(insertErr)});
      return insertErr;
    }
    skip += static_cast<int64_t>(users.size());
    if (static_cast<int64_t>(users.size()) < kPageSize) break;
  }
  log::Info("SyncUserInfo total:", {log::Any("total", skip)});
  return {};
}

}  // namespace orvik::service
