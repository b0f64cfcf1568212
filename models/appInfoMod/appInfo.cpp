#include "models/appInfoMod/appInfo.hpp"

namespace orvik::models::appInfoMod {

std::shared_ptr<MongoTool> db;

Error Init() {
  return BindAndIndex(db, MgoManager, "app_info", {Unique({{"appId", 1}})}, SetIndexErrMessage("app_info"));
}

}  // namespace orvik::models::appInfoMod
