#include "models/syncrecharge/recharge.hpp"

namespace orvik::models::syncrecharge {

std::shared_ptr<MongoTool> db;

Error Init(const Context& ctx) {
  return BindAndIndex(
      db, MgoManager, TN.SyncRechargeOrder,
      {Keys({{FN.SyncRechargeOrder.UserId, 1}, {FN.SyncRechargeOrder.AppId, 1}})}, ctx,
      OwnMessage(
          "(SyncRechargeOrder:initSyncRechargeOrderIndex) Create SyncRechargeOrder Index failed! err:{}:"));
}

}  // namespace orvik::models::syncrecharge
