#include "models/advertiseMod/advertise.hpp"

namespace orvik::models::advertiseMod {

std::shared_ptr<MongoTool> db;

Error Init() {
  return BindAndIndex(
      db, MgoManager, "advertise",
      {Keys({{"appId", 1}}), Keys({{"appId", 1}, {"isActive", 1}, {"startTime", 1}, {"endTime", 1}})},
      InitIndexErrorMessage("advertise"));
}

}  // namespace orvik::models::advertiseMod
