#include "models/rechargechannelmod/rechargechannel.hpp"

namespace orvik::models::rechargechannelmod {

std::shared_ptr<MongoTool> db;

void Init() {
  BindAndIndex(db, "log_recharge_channel",
               {
                   Keys(D{{"sumDate", 1}})
               },
               Context::Background(), FormB("log_recharge_channel"));
}

}  // namespace orvik::models::rechargechannelmod
