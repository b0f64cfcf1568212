#include "models/rechargemod/recharge.hpp"

namespace orvik::models::rechargemod {

std::shared_ptr<MongoTool> db;

void Init() {
  BindAndIndex(db, "log_recharge",
               {
                   Keys(D{{"userId", 1}, {"appId", 1}}),
                   Unique(D{{"appId", 1}, {"orderId", 1}}),
                   Keys(D{{"appId", 1}, {"successAt", 1}}),
                   Keys(D{{"appId", 1}, {"successAt", 1}, {"isDeduction", 1}, {"blocDeduction", 1}})
               },
               Context::Background(), FormA("log_recharge"));
}

}  // namespace orvik::models::rechargemod
