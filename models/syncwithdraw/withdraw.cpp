#include "models/syncwithdraw/withdraw.hpp"

namespace orvik::models::syncwithdraw {

std::shared_ptr<MongoTool> db;

Error Init(const Context& ctx) {
  return BindAndIndex(
      db, MgoManager, TN.SyncWithdraw, {Keys({{FN.SyncWithdraw.UID, 1}, {FN.SyncWithdraw.AppId, 1}})}, ctx,
      OwnMessage("(SyncWithdraw:initSyncWithdrawIndex) Create SyncWithdraw Index failed! err:{}:"));
}

}  // namespace orvik::models::syncwithdraw
