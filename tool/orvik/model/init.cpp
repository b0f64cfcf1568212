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

// A string whose path names no database would work in the database "" without complaint.
mongos::Error namesDatabase(const char* setting, const std::string& url, const char* store) {
  auto [database, err] = mongos::DatabaseOf(url);
  if (err || !database.empty()) return {};  // an unparsable string is Connect's to report
  mongos::Error refused = mongos::Error::Message(
      fmt::format("{} names no database: give it as the path, as in mongodb://host:27017/{}", setting,
                  std::string_view(store) == "user" ? "users" : "stat"));
  log::Error("mgoDB connect err", {log::E(refused), log::Any("store", store)});
  return refused;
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
  if (mongos::Error err = namesDatabase("ORVIK_USER_STORE_URL", userUrl, "user")) return {err};
  if (mongos::Error err = namesDatabase("ORVIK_STAT_STORE_URL", statUrl, "stat")) return {err};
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
