/*
 * Connects db to the "stat_record" collection, with one ascending index on item, by passing a
 * single declaration to the shared package functions.
 */
#include "models/statrecord/statrecord.hpp"

#include "common/mongos/context.hpp"

namespace orvik::models::statrecord {

std::shared_ptr<MongoTool> db = Unbound("statrecord", "stat_record");

const PackageDecl& Declaration() {
  static const PackageDecl declaration{"statrecord",
                                       {{.collection = "stat_record",
                                         .indexes = {Keys({{"item", 1}})},
                                         .message = InitIndexErrorMessage("stat_record"),
                                         .tool = &db,
                                         .variable = "db"}}};
  return declaration;
}

Error Init() { return Init(Context::Background()); }

// InitCollection puts the bound tool in db before it creates the index, so db is bound even after
// a failed creation; without a manager db stays as it was.
Error Init(const Context& ctx, const std::shared_ptr<Manager>& manager) {
  return InitPackage(Declaration(), ctx, manager);
}

Error Bind(const std::shared_ptr<Manager>& manager) { return BindPackage(Declaration(), manager); }

}  // namespace orvik::models::statrecord
