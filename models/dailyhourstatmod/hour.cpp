/*
 * Ties the "daily_hour_stat" collection to the variable db. One declaration holds the collection,
 * its index, stop message and stored fields; Init hands it to InitPackage to bind and index, and
 * Bind hands it to BindPackage to bind without touching the store. Until one of them has run, db
 * holds the unbound tool.
 */
#include "models/dailyhourstatmod/hour.hpp"

#include "common/mongos/context.hpp"

namespace orvik::models::dailyhourstatmod {

std::shared_ptr<MongoTool> db = Unbound("dailyhourstatmod", TN.DailyHourStat);

const PackageDecl& Declaration() {
  // One ascending index on sumDate, then appId: it serves a filter on sumDate alone or on both,
  // but not on appId alone.
  static const PackageDecl declaration{
      "dailyhourstatmod",
      {{.collection = TN.DailyHourStat,
        .indexes = {Keys({{FN.DailyHourStat.SumDate, 1}, {FN.DailyHourStat.AppId, 1}})},
        .message =
            OwnMessage("(DailyHourStat:initDailyHourStatIndex) Create DailyHourStat Index failed! err:{}:"),
        .tool = &db,
        .variable = "db",
        .names = "DailyHourStat",
        .fields = StoredNames(FN.DailyHourStat)}}};
  return declaration;
}

Error Init() { return Init(Context::Background()); }

Error Init(const Context& ctx, const std::shared_ptr<Manager>& manager) {
  return InitPackage(Declaration(), ctx, manager);
}

Error Bind(const std::shared_ptr<Manager>& manager) { return BindPackage(Declaration(), manager); }

}  // namespace orvik::models::dailyhourstatmod
