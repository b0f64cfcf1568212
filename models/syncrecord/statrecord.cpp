#include "models/syncrecord/statrecord.hpp"

namespace orvik::models::syncrecord {

std::shared_ptr<MongoTool> db;

Error Init() {
  return BindAndIndex(db, MgoManager, "sync_record", {Unique({{"job", 1}, {"appid", 1}})},
                      InitIndexErrorMessage("sync_record"));
}

}  // namespace orvik::models::syncrecord
