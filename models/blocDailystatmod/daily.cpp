#include "models/blocDailystatmod/daily.hpp"

#include "common/mongos/context.hpp"

namespace orvik::models::blocDailystatmod {

std::shared_ptr<MongoTool> db = Unbound("blocDailystatmod", "bloc_daily_stat");

const PackageDecl& Declaration() {
  static const PackageDecl declaration{"blocDailystatmod",
                                       {{.collection = "bloc_daily_stat",
                                         .indexes = {Keys({{"sumDate", 1}})},
                                         .message = InitIndexErrorMessage("bloc_daily_stat"),
                                         .tool = &db,
                                         .variable = "db"}}};
  return declaration;
}

Error Init() { return Init(Context::Background()); }

Error Init(const Context& ctx, const std::shared_ptr<Manager>& manager) {
  return InitPackage(Declaration(), ctx, manager);
}

Error Bind(const std::shared_ptr<Manager>& manager) { return BindPackage(Declaration(), manager); }

}  // namespace orvik::models::blocDailystatmod
