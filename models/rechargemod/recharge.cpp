#include "models/rechargemod/recharge.hpp"

namespace orvik::models::rechargemod {

std::shared_ptr<MongoTool> db;

Error Init() {
  return BindAndIndex(db, MgoManager, "log_recharge",
                      {Keys({{"userId", 1}, {"appId", 1}}), Unique({{"appId", 1}, {"orderId", 1}}),
                       Keys({{"appId", 1}, {"successAt", 1}}),
                       Keys({{"appId", 1}, {"successAt", 1}, {"isDeduction", 1}, {"blocDeduction", 1}})},
                      SetIndexErrMessage("log_recharge"));
}

}  // namespace orvik::models::rechargemod
