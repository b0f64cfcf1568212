/*
 * Declares the "version" collection with two indexes and routes both Init and Bind through that
 * single declaration. The collection name is written out three times here, and the copies must
 * agree.
 */
#include "models/versionMod/version.hpp"

#include "common/mongos/context.hpp"

namespace orvik::models::versionMod {

std::shared_ptr<MongoTool> db = Unbound("versionMod", "version");

const PackageDecl& Declaration() {
  // The second index leads with terminal, so a lookup by appId alone cannot use it.
  static const PackageDecl declaration{
      "versionMod",
      {{.collection = "version",
        .indexes = {Unique({{"_id", 1}, {"appId", 1}}), Keys({{"terminal", 1}, {"appId", 1}})},
        .message = SetIndexErrMessage("version"),
        .tool = &db,
        .variable = "db"}}};
  return declaration;
}

Error Init() { return Init(Context::Background()); }

Error Init(const Context& ctx, const std::shared_ptr<Manager>& manager) {
  return InitPackage(Declaration(), ctx, manager);
}

Error Bind(const std::shared_ptr<Manager>& manager) { return BindPackage(Declaration(), manager); }

}  // namespace orvik::models::versionMod
