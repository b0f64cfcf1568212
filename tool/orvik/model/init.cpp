#include "tool/orvik/model/init.hpp"

#include <cstdlib>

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

std::string userStoreUrl() {
  return setting("ORVIK_USER_STORE_URL", "mongodb://127.0.0.1:27017/users");
}

std::string statStoreUrl() {
  return setting("ORVIK_STAT_STORE_URL", "mongodb://127.0.0.1:27017/stat");
}

void UserInit() { dbUser = mongos::New(ManagerTolm, "user"); }

mongos::Error InitMongoDB() {
  auto users = mongos::NewManager(userStoreUrl());
  if (mongos::Error err = users->Connect()) {
    log::Error("mgoDB connect err", {log::E(err)});
    return err;
  }
  ManagerTolm = users;
  UserInit();

  auto stats = mongos::NewManager(statStoreUrl());
  if (mongos::Error err = stats->Connect()) {
    log::Error("mgoDB connect err", {log::E(err)});
    return err;
  }
  mongos::MgoManager = stats;

  models::InitIndex();
  log::WriteStdout("init\n");
  return {};
}

}  // namespace orvik::model
