/*
 * Describes the TN.SyncVip collection in one place, Declaration, and passes that description to
 * InitPackage or BindPackage. It carries the address of db, which starts as an Unbound tool, so
 * both routes refer to the same variable.
 */
#include "models/syncvip/vip.hpp"

#include "common/mongos/context.hpp"

namespace orvik::models::syncvip {

std::shared_ptr<MongoTool> db = Unbound("syncvip", TN.SyncVip);

const PackageDecl& Declaration() {
  // Built on the first call, then shared by reference for the rest of the run.
  static const PackageDecl declaration{
      "syncvip",
      {{.collection = TN.SyncVip,
        .indexes = {Keys({{FN.SyncVip.UID, 1}, {FN.SyncVip.AppId, 1}})},
        .message = OwnMessage("(SyncVip:initSyncVipIndex) Create SyncVip Index failed! err:{}:"),
        .tool = &db,
        .variable = "db",
        .names = "SyncVip",
        .fields = StoredNames(FN.SyncVip)}}};
  return declaration;
}

Error Init() { return Init(Context::Background()); }

Error Init(const Context& ctx, const std::shared_ptr<Manager>& manager) {
  return InitPackage(Declaration(), ctx, manager);
}

Error Bind(const std::shared_ptr<Manager>& manager) { return BindPackage(Declaration(), manager); }

}  // namespace orvik::models::syncvip
