#include "models/advertiseMod/advertise.hpp"

#include "common/mongos/context.hpp"

namespace orvik::models::advertiseMod {

std::shared_ptr<MongoTool> db = Unbound("advertiseMod", "advertise");

const PackageDecl& Declaration() {
  static const PackageDecl declaration{
      "advertiseMod",
      {{.collection = "advertise",
        .indexes = {Keys({{"appId", 1}}),
                    Keys({{"appId", 1}, {"isActive", 1}, {"startTime", 1}, {"endTime", 1}})},
        .message = InitIndexErrorMessage("advertise"),
        .tool = &db,
        .variable = "db"}}};
  return declaration;
}

Error Init() { return Init(Context::Background()); }

Error Init(const Context& ctx, const std::shared_ptr<Manager>& manager) {
  return InitPackage(Declaration(), ctx, manager);
}

Error Bind(const std::shared_ptr<Manager>& manager) { return BindPackage(Declaration(), manager); }

}  // namespace orvik::models::advertiseMod
