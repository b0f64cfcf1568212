#include "models/advertiseMod/advertise.hpp"

namespace orvik::models::advertiseMod {

std::shared_ptr<MongoTool> db;

void Init() {
  BindAndIndex(db, "advertise",
               {
                   Keys(D{{"appId", 1}}),
                   Keys(D{{"appId", 1}, {"isActive", 1}, {"startTime", 1}, {"endTime", 1}})
               },
               Context::Background(), FormB("advertise"));
}

}  // namespace orvik::models::advertiseMod
