/*
 * Declares the TN.SyncWithdraw collection with its index, failure message and field names, and
 * lets InitPackage or BindPackage act on that declaration. The one-argument Init supplies a
 * background context to the fuller overload.
 */
#include "models/syncwithdraw/withdraw.hpp"

#include "common/mongos/context.hpp"

namespace orvik::models::syncwithdraw {

std::shared_ptr<MongoTool> db = Unbound("syncwithdraw", TN.SyncWithdraw);

const PackageDecl& Declaration() {
  // The index lists uid before appId, so it also serves lookups by uid alone, but not by appId
  // alone.
  static const PackageDecl declaration{
      "syncwithdraw",
      {{.collection = TN.SyncWithdraw,
        .indexes = {Keys({{FN.SyncWithdraw.UID, 1}, {FN.SyncWithdraw.AppId, 1}})},
        .message =
            OwnMessage("(SyncWithdraw:initSyncWithdrawIndex) Create SyncWithdraw Index failed! err:{}:"),
        .tool = &db,
        .variable = "db",
        .names = "SyncWithdraw",
        .fields = StoredNames(FN.SyncWithdraw)}}};
  return declaration;
}

Error Init() { return Init(Context::Background()); }

Error Init(const Context& ctx, const std::shared_ptr<Manager>& manager) {
  return InitPackage(Declaration(), ctx, manager);
}

Error Bind(const std::shared_ptr<Manager>& manager) { return BindPackage(Declaration(), manager); }

}  // namespace orvik::models::syncwithdraw
