#include "models/dailystatmod/daily.hpp"

namespace orvik::models::dailystatmod {

std::shared_ptr<MongoTool> db;

void Init() {
  BindAndIndex(db, "daily_stat",
               {
                   Keys(D{{"sumDate", 1}})
               },
               Context::Background(), FormB("daily_stat"));
}

}  // namespace orvik::models::dailystatmod
