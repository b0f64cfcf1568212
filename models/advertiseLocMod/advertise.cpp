#include "models/advertiseLocMod/advertise.hpp"

#include "common/mongos/context.hpp"

namespace orvik::models::advertiseLocMod {

std::shared_ptr<MongoTool> db = Unbound("advertiseLocMod", "advertise_location");

const PackageDecl& Declaration() {
  static const PackageDecl declaration{"advertiseLocMod",
                                       {{.collection = "advertise_location",
                                         .indexes = {Unique({{"appId", 1}, {"locId", 1}})},
                                         .message = InitIndexErrorMessage("advertise_location"),
                                         .tool = &db,
                                         .variable = "db"}}};
  return declaration;
}

Error Init() { return Init(Context::Background()); }

Error Init(const Context& ctx, const std::shared_ptr<Manager>& manager) {
  return InitPackage(Declaration(), ctx, manager);
}

Error Bind(const std::shared_ptr<Manager>& manager) { return BindPackage(Declaration(), manager); }

}  // namespace orvik::models::advertiseLocMod
