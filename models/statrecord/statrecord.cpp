#include "models/statrecord/statrecord.hpp"

namespace orvik::models::statrecord {

std::shared_ptr<MongoTool> db;

void Init() {
  BindAndIndex(db, "stat_record",
               {
                   Keys(D{{"item", 1}})
               },
               Context::Background(), FormB("stat_record"));
}

}  // namespace orvik::models::statrecord
