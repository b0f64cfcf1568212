#include "models/blocDailystatmod/daily.hpp"

namespace orvik::models::blocDailystatmod {

std::shared_ptr<MongoTool> db;

Error Init() {
  return BindAndIndex(db, MgoManager, "bloc_daily_stat", {Keys({{"sumDate", 1}})},
                      InitIndexErrorMessage("bloc_daily_stat"));
}

}  // namespace orvik::models::blocDailystatmod
