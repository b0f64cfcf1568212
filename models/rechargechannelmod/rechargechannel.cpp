/*
 * Binds the "log_recharge_channel" tool and creates its index on sumDate, both through one
 * declaration that Init and Bind hand to the shared package functions.
 */
#include "models/rechargechannelmod/rechargechannel.hpp"

#include "common/mongos/context.hpp"

namespace orvik::models::rechargechannelmod {

std::shared_ptr<MongoTool> db = Unbound("rechargechannelmod", "log_recharge_channel");

// The declaration carries the address of db, so InitPackage and BindPackage replace the unbound
// tool through it; as a function-local static it is built once, at the first call.
const PackageDecl& Declaration() {
  static const PackageDecl declaration{"rechargechannelmod",
                                       {{.collection = "log_recharge_channel",
                                         .indexes = {Keys({{"sumDate", 1}})},
                                         .message = InitIndexErrorMessage("log_recharge_channel"),
                                         .tool = &db,
                                         .variable = "db"}}};
  return declaration;
}

Error Init() { return Init(Context::Background()); }

Error Init(const Context& ctx, const std::shared_ptr<Manager>& manager) {
  return InitPackage(Declaration(), ctx, manager);
}

Error Bind(const std::shared_ptr<Manager>& manager) { return BindPackage(Declaration(), manager); }

}  // namespace orvik::models::rechargechannelmod
