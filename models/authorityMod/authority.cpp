#include "models/authorityMod/authority.hpp"

#include "common/mongos/context.hpp"

namespace orvik::models::authorityMod {

std::shared_ptr<MongoTool> db = Unbound("authorityMod", "authority");

const PackageDecl& Declaration() {
  static const PackageDecl declaration{"authorityMod",
                                       {{.collection = "authority",
                                         .indexes = {Unique({{"role", 1}})},
                                         .message = InitIndexErrorMessage("authority"),
                                         .tool = &db,
                                         .variable = "db"}}};
  return declaration;
}

Error Init() { return Init(Context::Background()); }

Error Init(const Context& ctx, const std::shared_ptr<Manager>& manager) {
  return InitPackage(Declaration(), ctx, manager);
}

Error Bind(const std::shared_ptr<Manager>& manager) { return BindPackage(Declaration(), manager); }

}  // namespace orvik::models::authorityMod
