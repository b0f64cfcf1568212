/*
 * Ties the "landingpage_log" collection to db through one declaration, shared by Init, which also
 * creates the indexes, and Bind, which does not.
 */
#include "models/downloadInfo/downloadInfo.hpp"

#include "common/mongos/context.hpp"

namespace orvik::models::downloadInfo {

std::shared_ptr<MongoTool> db = Unbound("downloadInfo", "landingpage_log");

const PackageDecl& Declaration() {
  // The first index serves filters on ip, on ip and appId, or on all three keys, but not on appId
  // alone. The second lets records expire five days after createdAt.
  static const PackageDecl declaration{
      "downloadInfo",
      {{.collection = "landingpage_log",
        .indexes = {Keys({{"ip", 1}, {"appId", 1}, {"sysType", 1}}), Expire({{"createdAt", 1}}, kFiveDays)},
        .message = InitIndexErrorMessage("landingpage_log"),
        .tool = &db,
        .variable = "db"}}};
  return declaration;
}

Error Init() { return Init(Context::Background()); }

Error Init(const Context& ctx, const std::shared_ptr<Manager>& manager) {
  return InitPackage(Declaration(), ctx, manager);
}

Error Bind(const std::shared_ptr<Manager>& manager) { return BindPackage(Declaration(), manager); }

}  // namespace orvik::models::downloadInfo
