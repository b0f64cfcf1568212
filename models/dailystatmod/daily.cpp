/*
 * Binds db to "daily_stat" over MgoManager and indexes sumDate; db is null before that.
 */
#include "models/dailystatmod/daily.hpp"

namespace orvik::models::dailystatmod {

std::shared_ptr<MongoTool> db;

Error Init() {
  return BindAndIndex(db, MgoManager, "daily_stat", {Keys({{"sumDate", 1}})},
                      InitIndexErrorMessage("daily_stat"));
}

}  // namespace orvik::models::dailystatmod
