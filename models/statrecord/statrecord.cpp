#include "models/statrecord/statrecord.hpp"

namespace orvik::models::statrecord {

std::shared_ptr<MongoTool> db;

Error Init() {
  return BindAndIndex(db, MgoManager, "stat_record", {Keys({{"item", 1}})},
                      InitIndexErrorMessage("stat_record"));
}

}  // namespace orvik::models::statrecord
