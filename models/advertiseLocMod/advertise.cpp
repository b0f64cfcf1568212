#include "models/advertiseLocMod/advertise.hpp"

namespace orvik::models::advertiseLocMod {

std::shared_ptr<MongoTool> db;

Error Init() {
  return BindAndIndex(db, MgoManager, "advertise_location", {Unique({{"appId", 1}, {"locId", 1}})},
                      InitIndexErrorMessage("advertise_location"));
}

}  // namespace orvik::models::advertiseLocMod
