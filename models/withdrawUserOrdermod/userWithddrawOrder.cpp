#include "models/withdrawUserOrdermod/userWithddrawOrder.hpp"

namespace orvik::models::withdrawUserOrdermod {

std::shared_ptr<MongoTool> db;

Error Init() {
  return BindAndIndex(db, MgoManager, "withdraw_user_order", {Keys({{"appId", 1}, {"uid", 1}})},
                      InitIndexErrorMessage("withdraw_user_order"));
}

}  // namespace orvik::models::withdrawUserOrdermod
