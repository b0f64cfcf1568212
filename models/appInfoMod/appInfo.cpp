#include "models/appInfoMod/appInfo.hpp"

namespace orvik::models::appInfoMod {

std::shared_ptr<MongoTool> db;

void Init() {
  BindAndIndex(db, "app_info",
               {
                   Unique(D{{"appId", 1}})
               },
               Context::Background(), FormA("app_info"));
}

}  // namespace orvik::models::appInfoMod
