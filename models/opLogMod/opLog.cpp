/*
 * Ties the "op_log" collection to db through one declaration, shared by Init and Bind.
 */
#include "models/opLogMod/opLog.hpp"

#include "common/mongos/context.hpp"

namespace orvik::models::opLogMod {

std::shared_ptr<MongoTool> db = Unbound("opLogMod", "op_log");

const PackageDecl& Declaration() {
  // Three separate indexes, so createdAt, router and operator can each be filtered alone. The one
  // on createdAt is a plain index and does not expire records.
  static const PackageDecl declaration{
      "opLogMod",
      {{.collection = "op_log",
        .indexes = {Keys({{"createdAt", 1}}), Keys({{"router", 1}}), Keys({{"operator", 1}})},
        .message = InitIndexErrorMessage("op_log"),
        .tool = &db,
        .variable = "db"}}};
  return declaration;
}

Error Init() { return Init(Context::Background()); }

Error Init(const Context& ctx, const std::shared_ptr<Manager>& manager) {
  return InitPackage(Declaration(), ctx, manager);
}

Error Bind(const std::shared_ptr<Manager>& manager) { return BindPackage(Declaration(), manager); }

}  // namespace orvik::models::opLogMod
