/*
 * Ties the "landingpage_cpc" collection to db through one declaration, which Init passes to
 * InitPackage and Bind to BindPackage.
 */
#include "models/downloadCpc/downloadInfo.hpp"

#include "common/mongos/context.hpp"

namespace orvik::models::downloadCpc {

std::shared_ptr<MongoTool> db = Unbound("downloadCpc", "landingpage_cpc");

const PackageDecl& Declaration() {
  // Built once, on the first call. Besides the appId index, it asks for expiry on createdAt: a
  // record created on the 1st at noon falls due on the 6th at noon.
  static const PackageDecl declaration{
      "downloadCpc",
      {{.collection = "landingpage_cpc",
        .indexes = {Keys({{"appId", 1}}), Expire({{"createdAt", 1}}, kFiveDays)},
        .message = InitIndexErrorMessage("landingpage_cpc"),
        .tool = &db,
        .variable = "db"}}};
  return declaration;
}

Error Init() { return Init(Context::Background()); }

Error Init(const Context& ctx, const std::shared_ptr<Manager>& manager) {
  return InitPackage(Declaration(), ctx, manager);
}

Error Bind(const std::shared_ptr<Manager>& manager) { return BindPackage(Declaration(), manager); }

}  // namespace orvik::models::downloadCpc
