#include "models/advertiseLocMod/advertise.hpp"

namespace orvik::models::advertiseLocMod {

std::shared_ptr<MongoTool> db;

void Init() {
  BindAndIndex(db, "advertise_location",
               {
                   Unique(D{{"appId", 1}, {"locId", 1}})
               },
               Context::Background(), FormB("advertise_location"));
}

}  // namespace orvik::models::advertiseLocMod
