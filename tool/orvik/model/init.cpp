#include "tool/orvik/model/init.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "common/log/log.hpp"
#include "common/mongos/manager.hpp"
#include "models/index.hpp"
#include "tool/orvik/model/userinfo.hpp"

namespace orvik::model {

namespace {

std::string setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

}  // namespace

std::string userStoreUrl() { return setting("ORVIK_USER_STORE_URL", "mongodb://127.0.0.1:27017/users"); }

std::string statStoreUrl() { return setting("ORVIK_STAT_STORE_URL", "mongodb://127.0.0.1:27017/stat"); }

void UserInit() { dbUser = mongos::New(ManagerTolm, "user"); }

namespace {

// A setting that is set but empty is a mistake in a settings file, not a wish for the local
// store; a string whose path names no database would work in the database "" without complaint.
mongos::Error refusedSetting(const char* setting, const std::string& url, const char* store) {
  auto refuse = [&](std::string text) {
    mongos::Error refused = mongos::Error::Message(std::move(text));
    log::Error("mgoDB connect err", {log::E(refused), log::Any("store", store)});
    return refused;
  };
  if (const char* value = std::getenv(setting); value != nullptr && *value == '\0') {
    return refuse(fmt::format("{} is set but empty: give it a connection string, or unset it", setting));
  }
  auto [database, err] = mongos::DatabaseOf(url);
  if (err || !database.empty()) return {};  // an unparsable string is Connect's to report
  return refuse(fmt::format("{} names no database: give it as the path, as in mongodb://host:27017/{}",
                            setting, std::string_view(store) == "user" ? "users" : "stat"));
}

}  // namespace

InitFailure InitMongoDB() {
  if (InitFailure failure = ConnectStores()) return failure;
  if (mongos::Error stop = models::InitIndex()) return {stop, true};
  log::WriteStdout("init\n");
  return {};
}

InitFailure ConnectStores() {
  const std::string userUrl = userStoreUrl(), statUrl = statStoreUrl();
  if (mongos::Error err = refusedSetting("ORVIK_USER_STORE_URL", userUrl, "user")) return {err};
  if (mongos::Error err = refusedSetting("ORVIK_STAT_STORE_URL", statUrl, "stat")) return {err};
  auto users = mongos::NewManager(userUrl);
  if (mongos::Error err = users->Connect()) {
    log::Error("mgoDB connect err", {log::E(err), log::Any("store", "user")});
    return {err};
  }
  ManagerTolm = users;
  UserInit();

  auto stats = mongos::NewManager(statUrl);
  if (mongos::Error err = stats->Connect()) {
    log::Error("mgoDB connect err", {log::E(err), log::Any("store", "stat")});
    return {err};
  }
  mongos::MgoManager = stats;
  return {};
}

}  // namespace orvik::model
