#include "models/activitymod/activity.hpp"

namespace orvik::models::activitymod {

std::shared_ptr<MongoTool> dbAct;
std::shared_ptr<MongoTool> dbLotCodeInfo;
std::shared_ptr<MongoTool> dbLotGift;
std::shared_ptr<MongoTool> dbLotGetGift;

void Init() {
  const Context ctx = Context::Background();
  InitAct(ctx);
  InitLotCodeInfo(ctx);
  InitLotGift(ctx);
  InitLotGiftCode(ctx);
}

void InitAct(const Context& ctx) {
  BindAndIndex(dbAct, TN.ActivityInfo,
               {
                   Keys(D{{FN.ActivityInfo.Name, 1}}),
                   Keys(D{{FN.ActivityInfo.Enable, 1}}),
                   Keys(D{{FN.ActivityInfo.SortCode, -1}}),
                   Keys(D{{FN.ActivityInfo.StartTime, -1}, {FN.ActivityInfo.EndTime, -1}})
               },
               ctx, FormA(TN.ActivityInfo));
}

void InitLotCodeInfo(const Context& ctx) {
  BindAndIndex(dbLotCodeInfo, TN.LottertyCodeInfo,
               {
                   Keys(D{{FN.LottertyCodeInfo.LotteryCode, 1}}),
                   Keys(D{{FN.LottertyCodeInfo.ActId, 1}}),
                   Keys(D{{FN.LottertyCodeInfo.UserIp, 1}}),
                   Keys(D{{FN.LottertyCodeInfo.IsUsed, 1}})
               },
               ctx, FormA(TN.LottertyCodeInfo));
}

void InitLotGift(const Context& ctx) {
  BindAndIndex(dbLotGift, TN.LotteryGift,
               {
                   Keys(D{{FN.LotteryGift.ActId, 1}}),
                   Keys(D{{FN.LotteryGift.GiftName, 1}})
               },
               ctx, FormA(TN.LotteryGift));
}

void InitLotGiftCode(const Context& ctx) {
  BindAndIndex(dbLotGetGift, TN.LotteryGetGift,
               {
                   Keys(D{{FN.LotteryGetGift.GiftCode, 1}}),
                   Keys(D{{FN.LotteryGetGift.AppName, 1}}),
                   Keys(D{{FN.LotteryGetGift.ActId, 1}}),
                   Keys(D{{FN.LotteryGetGift.GiftId, 1}})
               },
               ctx, FormA(TN.LotteryGetGift));
}

}  // namespace orvik::models::activitymod
