/*
 * Ties the "minute_stat" collection to db through one declaration, shared by Init and Bind.
 */
#include "models/minutestatmod/minute.hpp"

#include "common/mongos/context.hpp"

namespace orvik::models::minutestatmod {

std::shared_ptr<MongoTool> db = Unbound("minutestatmod", "minute_stat");

const PackageDecl& Declaration() {
  // Both indexes begin with sumDate: within one date, the first orders records by updatedAt and
  // the second finds those of an appId. Neither serves a filter that leaves sumDate out.
  static const PackageDecl declaration{
      "minutestatmod",
      {{.collection = "minute_stat",
        .indexes = {Keys({{"sumDate", 1}, {"updatedAt", 1}}), Keys({{"sumDate", 1}, {"appId", 1}})},
        .message = InitIndexErrorMessage("minute_stat"),
        .tool = &db,
        .variable = "db"}}};
  return declaration;
}

Error Init() { return Init(Context::Background()); }

Error Init(const Context& ctx, const std::shared_ptr<Manager>& manager) {
  return InitPackage(Declaration(), ctx, manager);
}

Error Bind(const std::shared_ptr<Manager>& manager) { return BindPackage(Declaration(), manager); }

}  // namespace orvik::models::minutestatmod
