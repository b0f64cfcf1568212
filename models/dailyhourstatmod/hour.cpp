#include "models/dailyhourstatmod/hour.hpp"

namespace orvik::models::dailyhourstatmod {

std::shared_ptr<MongoTool> db;

void Init(const Context& ctx) {
  BindAndIndex(db, TN.DailyHourStat,
               {
                   Keys(D{{FN.DailyHourStat.SumDate, 1}, {FN.DailyHourStat.AppId, 1}})
               },
               ctx, FormC("(DailyHourStat:initDailyHourStatIndex) Create DailyHourStat Index failed! err:{}:"));
}

}  // namespace orvik::models::dailyhourstatmod
