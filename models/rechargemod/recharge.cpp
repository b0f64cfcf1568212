/*
 * Describes the "log_recharge" collection with its four indexes and lets the shared package
 * functions bind db and create them.
 */
#include "models/rechargemod/recharge.hpp"

#include "common/mongos/context.hpp"

namespace orvik::models::rechargemod {

std::shared_ptr<MongoTool> db = Unbound("rechargemod", "log_recharge");

const PackageDecl& Declaration() {
  // The unique index makes the store refuse a second document with the same appId and orderId,
  // while an orderId may recur under another appId. A missing orderId is indexed as null, so two
  // such documents of one appId collide as well.
  static const PackageDecl declaration{
      "rechargemod",
      {{.collection = "log_recharge",
        .indexes = {Keys({{"userId", 1}, {"appId", 1}}), Unique({{"appId", 1}, {"orderId", 1}}),
                    Keys({{"appId", 1}, {"successAt", 1}}),
                    Keys({{"appId", 1}, {"successAt", 1}, {"isDeduction", 1}, {"blocDeduction", 1}})},
        .message = SetIndexErrMessage("log_recharge"),
        .tool = &db,
        .variable = "db"}}};
  return declaration;
}

Error Init() { return Init(Context::Background()); }

Error Init(const Context& ctx, const std::shared_ptr<Manager>& manager) {
  return InitPackage(Declaration(), ctx, manager);
}

Error Bind(const std::shared_ptr<Manager>& manager) { return BindPackage(Declaration(), manager); }

}  // namespace orvik::models::rechargemod
