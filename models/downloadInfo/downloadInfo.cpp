#include "models/downloadInfo/downloadInfo.hpp"

namespace orvik::models::downloadInfo {

std::shared_ptr<MongoTool> db;

Error Init() {
  return BindAndIndex(
      db, MgoManager, "landingpage_log",
      {Keys({{"ip", 1}, {"appId", 1}, {"sysType", 1}}), Expire({{"createdAt", 1}}, kFiveDays)},
      InitIndexErrorMessage("landingpage_log"));
}

}  // namespace orvik::models::downloadInfo
