#include "models/syncvip/vip.hpp"

namespace orvik::models::syncvip {

std::shared_ptr<MongoTool> db;

void Init(const Context& ctx) {
  BindAndIndex(db, TN.SyncVip,
               {
                   Keys(D{{FN.SyncVip.UID, 1}, {FN.SyncVip.AppId, 1}})
               },
               ctx, FormC("(SyncVip:initSyncVipIndex) Create SyncVip Index failed! err:{}:"));
}

}  // namespace orvik::models::syncvip
