#include "models/adminMod/admin.hpp"

#include "common/mongos/context.hpp"

namespace orvik::models::adminMod {

std::shared_ptr<MongoTool> db = Unbound("adminMod", "admin");

const PackageDecl& Declaration() {
  static const PackageDecl declaration{"adminMod",
                                       {{.collection = "admin",
                                         .indexes = {Unique({{"account", 1}})},
                                         .message = InitIndexErrorMessage("admin"),
                                         .tool = &db,
                                         .variable = "db"}}};
  return declaration;
}

Error Init() { return Init(Context::Background()); }

Error Init(const Context& ctx, const std::shared_ptr<Manager>& manager) {
  return InitPackage(Declaration(), ctx, manager);
}

Error Bind(const std::shared_ptr<Manager>& manager) { return BindPackage(Declaration(), manager); }

}  // namespace orvik::models::adminMod
