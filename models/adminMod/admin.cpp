#include "models/adminMod/admin.hpp"

namespace orvik::models::adminMod {

std::shared_ptr<MongoTool> db;

void Init() {
  BindAndIndex(db, "admin",
               {
                   Unique(D{{"account", 1}})
               },
               Context::Background(), FormB("admin"));
}

}  // namespace orvik::models::adminMod
