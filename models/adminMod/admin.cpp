#include "models/adminMod/admin.hpp"

namespace orvik::models::adminMod {

std::shared_ptr<MongoTool> db;

Error Init() {
  return BindAndIndex(db, MgoManager, "admin", {Unique({{"account", 1}})}, InitIndexErrorMessage("admin"));
}

}  // namespace orvik::models::adminMod
