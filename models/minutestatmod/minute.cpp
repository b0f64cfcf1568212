#include "models/minutestatmod/minute.hpp"

namespace orvik::models::minutestatmod {

std::shared_ptr<MongoTool> db;

void Init() {
  BindAndIndex(db, "minute_stat",
               {
                   Keys(D{{"sumDate", 1}, {"updatedAt", 1}}),
                   Keys(D{{"sumDate", 1}, {"appId", 1}})
               },
               Context::Background(), FormB("minute_stat"));
}

}  // namespace orvik::models::minutestatmod
