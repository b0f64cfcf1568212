#include "models/authorityMod/authority.hpp"

namespace orvik::models::authorityMod {

std::shared_ptr<MongoTool> db;

void Init() {
  BindAndIndex(db, "authority",
               {
                   Unique(D{{"role", 1}})
               },
               Context::Background(), FormB("authority"));
}

}  // namespace orvik::models::authorityMod
