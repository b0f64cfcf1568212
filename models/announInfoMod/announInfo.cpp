#include "models/announInfoMod/announInfo.hpp"

namespace orvik::models::announInfoMod {

std::shared_ptr<MongoTool> db;

Error Init() {
  return BindAndIndex(db, MgoManager, "announ_info", {Keys({{"appId", 1}})},
                      InitIndexErrorMessage("announ_info"));
}

}  // namespace orvik::models::announInfoMod
