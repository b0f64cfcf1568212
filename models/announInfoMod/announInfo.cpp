#include "models/announInfoMod/announInfo.hpp"

#include "common/mongos/context.hpp"

namespace orvik::models::announInfoMod {

std::shared_ptr<MongoTool> db = Unbound("announInfoMod", "announ_info");

const PackageDecl& Declaration() {
  static const PackageDecl declaration{"announInfoMod",
                                       {{.collection = "announ_info",
                                         .indexes = {Keys({{"appId", 1}})},
                                         .message = InitIndexErrorMessage("announ_info"),
                                         .tool = &db,
                                         .variable = "db"}}};
  return declaration;
}

Error Init() { return Init(Context::Background()); }

Error Init(const Context& ctx, const std::shared_ptr<Manager>& manager) {
  return InitPackage(Declaration(), ctx, manager);
}

Error Bind(const std::shared_ptr<Manager>& manager) { return BindPackage(Declaration(), manager); }

}  // namespace orvik::models::announInfoMod
