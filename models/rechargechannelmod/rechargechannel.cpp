#include "models/rechargechannelmod/rechargechannel.hpp"

namespace orvik::models::rechargechannelmod {

std::shared_ptr<MongoTool> db;

Error Init() {
  return BindAndIndex(db, MgoManager, "log_recharge_channel", {Keys({{"sumDate", 1}})},
                      InitIndexErrorMessage("log_recharge_channel"));
}

}  // namespace orvik::models::rechargechannelmod
