#include "models/versionMod/version.hpp"

namespace orvik::models::versionMod {

std::shared_ptr<MongoTool> db;

Error Init() {
  return BindAndIndex(db, MgoManager, "version",
                      {Unique({{"_id", 1}, {"appId", 1}}), Keys({{"terminal", 1}, {"appId", 1}})},
                      SetIndexErrMessage("version"));
}

}  // namespace orvik::models::versionMod
