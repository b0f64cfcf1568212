#include "models/accessmod/access.hpp"

#include "common/mongos/context.hpp"

namespace orvik::models::accessmod {

std::shared_ptr<MongoTool> db = Unbound("accessmod", "log_access");

const PackageDecl& Declaration() {
  static const PackageDecl declaration{
      "accessmod",
      {{.collection = "log_access",
        .indexes =
            {Keys({{"userId", 1}, {"appId", 1}}), Keys({{"appId", 1}, {"visitAt", 1}}),
             Unique({{"appId", 1}, {"userId", 1}, {"visitAt", 1}}),
             Keys({{"appId", 1}, {"userId", 1}, {"visitAt", 1}, {"registerTime", 1}}),
             Expire({{"createdAt", 1}}, kFiveDays),
             Keys({{"appId", 1}, {"userId", 1}, {"visitAt", 1}, {"isDirect", 1}, {"blocDeduction", 1}})},
        .message = SetIndexErrMessage("log_access"),
        .tool = &db,
        .variable = "db"}}};
  return declaration;
}

Error Init() { return Init(Context::Background()); }

Error Init(const Context& ctx, const std::shared_ptr<Manager>& manager) {
  return InitPackage(Declaration(), ctx, manager);
}

Error Bind(const std::shared_ptr<Manager>& manager) { return BindPackage(Declaration(), manager); }

}  // namespace orvik::models::accessmod
