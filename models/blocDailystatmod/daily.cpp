#include "models/blocDailystatmod/daily.hpp"

namespace orvik::models::blocDailystatmod {

std::shared_ptr<MongoTool> db;

void Init() {
  BindAndIndex(db, "bloc_daily_stat",
               {
                   Keys(D{{"sumDate", 1}})
               },
               Context::Background(), FormB("bloc_daily_stat"));
}

}  // namespace orvik::models::blocDailystatmod
