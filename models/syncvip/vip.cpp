#include "models/syncvip/vip.hpp"

namespace orvik::models::syncvip {

std::shared_ptr<MongoTool> db;

Error Init(const Context& ctx) {
  return BindAndIndex(db, MgoManager, TN.SyncVip, {Keys({{FN.SyncVip.UID, 1}, {FN.SyncVip.AppId, 1}})}, ctx,
                      OwnMessage("(SyncVip:initSyncVipIndex) Create SyncVip Index failed! err:{}:"));
}

}  // namespace orvik::models::syncvip
