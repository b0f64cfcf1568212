#include "models/appInfoMod/appInfo.hpp"

#include "common/mongos/context.hpp"

namespace orvik::models::appInfoMod {

std::shared_ptr<MongoTool> db = Unbound("appInfoMod", "app_info");

const PackageDecl& Declaration() {
  static const PackageDecl declaration{"appInfoMod",
                                       {{.collection = "app_info",
                                         .indexes = {Unique({{"appId", 1}})},
                                         .message = SetIndexErrMessage("app_info"),
                                         .tool = &db,
                                         .variable = "db"}}};
  return declaration;
}

Error Init() { return Init(Context::Background()); }

Error Init(const Context& ctx, const std::shared_ptr<Manager>& manager) {
  return InitPackage(Declaration(), ctx, manager);
}

Error Bind(const std::shared_ptr<Manager>& manager) { return BindPackage(Declaration(), manager); }

}  // namespace orvik::models::appInfoMod
