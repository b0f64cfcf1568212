#include "models/syncrecharge/recharge.hpp"

namespace orvik::models::syncrecharge {

std::shared_ptr<MongoTool> db;

void Init(const Context& ctx) {
  BindAndIndex(db, TN.SyncRechargeOrder,
               {
                   Keys(D{{FN.SyncRechargeOrder.UserId, 1}, {FN.SyncRechargeOrder.AppId, 1}})
               },
               ctx, FormC("(SyncRechargeOrder:initSyncRechargeOrderIndex) Create SyncRechargeOrder Index failed! err:{}:"));
}

}  // namespace orvik::models::syncrecharge
