/*
 * Declares the "withdraw_user_order" collection and its index, then passes the declaration to
 * InitPackage or BindPackage together with the caller's manager. The declaration points at db, so
 * db has to stay a namespace-level variable that outlives every use of it.
 */
#include "models/withdrawUserOrdermod/userWithddrawOrder.hpp"

#include "common/mongos/context.hpp"

namespace orvik::models::withdrawUserOrdermod {

std::shared_ptr<MongoTool> db = Unbound("withdrawUserOrdermod", "withdraw_user_order");

const PackageDecl& Declaration() {
  // Here appId leads the index, so it serves lookups by appId alone or by appId with uid.
  static const PackageDecl declaration{"withdrawUserOrdermod",
                                       {{.collection = "withdraw_user_order",
                                         .indexes = {Keys({{"appId", 1}, {"uid", 1}})},
                                         .message = InitIndexErrorMessage("withdraw_user_order"),
                                         .tool = &db,
                                         .variable = "db"}}};
  return declaration;
}

Error Init() { return Init(Context::Background()); }

Error Init(const Context& ctx, const std::shared_ptr<Manager>& manager) {
  return InitPackage(Declaration(), ctx, manager);
}

Error Bind(const std::shared_ptr<Manager>& manager) { return BindPackage(Declaration(), manager); }

}  // namespace orvik::models::withdrawUserOrdermod
