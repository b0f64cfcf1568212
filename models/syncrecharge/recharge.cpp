/*
 * Binds db to the collection named by TN.SyncRechargeOrder and creates its index on UserId and
 * AppId, with the names taken from the constant tables in tag.hpp.
 */
#include "models/syncrecharge/recharge.hpp"

#include "common/mongos/context.hpp"

namespace orvik::models::syncrecharge {

std::shared_ptr<MongoTool> db = Unbound("syncrecharge", TN.SyncRechargeOrder);

const PackageDecl& Declaration() {
  // The stop message is the package's own text, in which Format puts the error's text at the one
  // "{}"; a second placeholder would have no argument and make fmt throw.
  static const PackageDecl declaration{
      "syncrecharge",
      {{.collection = TN.SyncRechargeOrder,
        .indexes = {Keys({{FN.SyncRechargeOrder.UserId, 1}, {FN.SyncRechargeOrder.AppId, 1}})},
        .message = OwnMessage(
            "(SyncRechargeOrder:initSyncRechargeOrderIndex) Create SyncRechargeOrder Index failed! err:{}:"),
        .tool = &db,
        .variable = "db",
        .names = "SyncRechargeOrder",
        .fields = StoredNames(FN.SyncRechargeOrder)}}};
  return declaration;
}

Error Init() { return Init(Context::Background()); }

Error Init(const Context& ctx, const std::shared_ptr<Manager>& manager) {
  return InitPackage(Declaration(), ctx, manager);
}

Error Bind(const std::shared_ptr<Manager>& manager) { return BindPackage(Declaration(), manager); }

}  // namespace orvik::models::syncrecharge
