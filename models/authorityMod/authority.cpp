#include "models/authorityMod/authority.hpp"

namespace orvik::models::authorityMod {

std::shared_ptr<MongoTool> db;

Error Init() {
  return BindAndIndex(db, MgoManager, "authority", {Unique({{"role", 1}})},
                      InitIndexErrorMessage("authority"));
}

}  // namespace orvik::models::authorityMod
