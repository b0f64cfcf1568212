#include "models/withdrawUserOrdermod/userWithddrawOrder.hpp"

namespace orvik::models::withdrawUserOrdermod {

std::shared_ptr<MongoTool> db;

void Init() {
  BindAndIndex(db, "withdraw_user_order",
               {
                   Keys(D{{"appId", 1}, {"uid", 1}})
               },
               Context::Background(), FormB("withdraw_user_order"));
}

}  // namespace orvik::models::withdrawUserOrdermod
