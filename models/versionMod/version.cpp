#include "models/versionMod/version.hpp"

namespace orvik::models::versionMod {

std::shared_ptr<MongoTool> db;

void Init() {
  BindAndIndex(db, "version",
               {
                   Unique(D{{"_id", 1}, {"appId", 1}}),
                   Keys(D{{"terminal", 1}, {"appId", 1}})
               },
               Context::Background(), FormA("version"));
}

}  // namespace orvik::models::versionMod
