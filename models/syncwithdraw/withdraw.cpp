#include "models/syncwithdraw/withdraw.hpp"

namespace orvik::models::syncwithdraw {

std::shared_ptr<MongoTool> db;

void Init(const Context& ctx) {
  BindAndIndex(db, TN.SyncWithdraw,
               {
                   Keys(D{{FN.SyncWithdraw.UID, 1}, {FN.SyncWithdraw.AppId, 1}})
               },
               ctx, FormC("(SyncWithdraw:initSyncWithdrawIndex) Create SyncWithdraw Index failed! err:{}:"));
}

}  // namespace orvik::models::syncwithdraw
