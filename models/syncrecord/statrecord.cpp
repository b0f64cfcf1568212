#include "models/syncrecord/statrecord.hpp"

namespace orvik::models::syncrecord {

std::shared_ptr<MongoTool> db;

void Init() {
  BindAndIndex(db, "sync_record",
               {
                   Unique(D{{"job", 1}, {"appid", 1}})
               },
               Context::Background(), FormB("sync_record"));
}

}  // namespace orvik::models::syncrecord
