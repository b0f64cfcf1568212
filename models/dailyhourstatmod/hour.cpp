#include "models/dailyhourstatmod/hour.hpp"

namespace orvik::models::dailyhourstatmod {

std::shared_ptr<MongoTool> db;

Error Init(const Context& ctx) {
  return BindAndIndex(
      db, MgoManager, TN.DailyHourStat, {Keys({{FN.DailyHourStat.SumDate, 1}, {FN.DailyHourStat.AppId, 1}})},
      ctx, OwnMessage("(DailyHourStat:initDailyHourStatIndex) Create DailyHourStat Index failed! err:{}:"));
}

}  // namespace orvik::models::dailyhourstatmod
