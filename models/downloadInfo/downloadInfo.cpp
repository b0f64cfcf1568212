#include "models/downloadInfo/downloadInfo.hpp"

namespace orvik::models::downloadInfo {

std::shared_ptr<MongoTool> db;

void Init() {
  BindAndIndex(db, "landingpage_log",
               {
                   Keys(D{{"ip", 1}, {"appId", 1}, {"sysType", 1}}),
                   Expire(D{{"createdAt", 1}}, kFiveDays)
               },
               Context::Background(), FormB("landingpage_log"));
}

}  // namespace orvik::models::downloadInfo
