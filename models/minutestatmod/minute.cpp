#include "models/minutestatmod/minute.hpp"

namespace orvik::models::minutestatmod {

std::shared_ptr<MongoTool> db;

Error Init() {
  return BindAndIndex(db, MgoManager, "minute_stat",
                      {Keys({{"sumDate", 1}, {"updatedAt", 1}}), Keys({{"sumDate", 1}, {"appId", 1}})},
                      InitIndexErrorMessage("minute_stat"));
}

}  // namespace orvik::models::minutestatmod
