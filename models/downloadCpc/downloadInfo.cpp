#include "models/downloadCpc/downloadInfo.hpp"

namespace orvik::models::downloadCpc {

std::shared_ptr<MongoTool> db;

void Init() {
  BindAndIndex(db, "landingpage_cpc",
               {
                   Keys(D{{"appId", 1}}),
                   Expire(D{{"createdAt", 1}}, kFiveDays)
               },
               Context::Background(), FormB("landingpage_cpc"));
}

}  // namespace orvik::models::downloadCpc
