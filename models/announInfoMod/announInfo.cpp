#include "models/announInfoMod/announInfo.hpp"

namespace orvik::models::announInfoMod {

std::shared_ptr<MongoTool> db;

void Init() {
  BindAndIndex(db, "announ_info",
               {
                   Keys(D{{"appId", 1}})
               },
               Context::Background(), FormB("announ_info"));
}

}  // namespace orvik::models::announInfoMod
