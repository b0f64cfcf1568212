/*
 * Ties db to the "sync_record" collection, where a unique index allows at most one document per
 * pair of job and appid, using the shared package functions.
 */
#include "models/syncrecord/statrecord.hpp"

#include "common/mongos/context.hpp"

namespace orvik::models::syncrecord {

std::shared_ptr<MongoTool> db = Unbound("syncrecord", "sync_record");

const PackageDecl& Declaration() {
  static const PackageDecl declaration{"syncrecord",
                                       {{.collection = "sync_record",
                                         .indexes = {Unique({{"job", 1}, {"appid", 1}})},
                                         .message = InitIndexErrorMessage("sync_record"),
                                         .tool = &db,
                                         .variable = "db"}}};
  return declaration;
}

Error Init() { return Init(Context::Background()); }

Error Init(const Context& ctx, const std::shared_ptr<Manager>& manager) {
  return InitPackage(Declaration(), ctx, manager);
}

// Bind swaps the tool in db and makes no index, so a process that only binds relies on the unique
// index having been created elsewhere.
Error Bind(const std::shared_ptr<Manager>& manager) { return BindPackage(Declaration(), manager); }

}  // namespace orvik::models::syncrecord
