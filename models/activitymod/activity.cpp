#include "models/activitymod/activity.hpp"

#include "common/mongos/context.hpp"

namespace orvik::models::activitymod {

std::shared_ptr<MongoTool> dbAct;
std::shared_ptr<MongoTool> dbLotCodeInfo;
std::shared_ptr<MongoTool> dbLotGift;
std::shared_ptr<MongoTool> dbLotGetGift;

Error Init() {
  const Context ctx = Context::Background();
  if (Error err = InitAct(ctx)) return err;
  if (Error err = InitLotCodeInfo(ctx)) return err;
  if (Error err = InitLotGift(ctx)) return err;
  return InitLotGiftCode(ctx);
}

Error InitAct(const Context& ctx) {
  return BindAndIndex(dbAct, MgoManager, TN.ActivityInfo,
                      {Keys({{FN.ActivityInfo.Name, 1}}), Keys({{FN.ActivityInfo.Enable, 1}}),
                       Keys({{FN.ActivityInfo.SortCode, -1}}),
                       Keys({{FN.ActivityInfo.StartTime, -1}, {FN.ActivityInfo.EndTime, -1}})},
                      ctx, SetIndexErrMessage(TN.ActivityInfo));
}

Error InitLotCodeInfo(const Context& ctx) {
  return BindAndIndex(dbLotCodeInfo, MgoManager, TN.LottertyCodeInfo,
                      {Keys({{FN.LottertyCodeInfo.LotteryCode, 1}}), Keys({{FN.LottertyCodeInfo.ActId, 1}}),
                       Keys({{FN.LottertyCodeInfo.UserIp, 1}}), Keys({{FN.LottertyCodeInfo.IsUsed, 1}})},
                      ctx, SetIndexErrMessage(TN.LottertyCodeInfo));
}

Error InitLotGift(const Context& ctx) {
  return BindAndIndex(dbLotGift, MgoManager, TN.LotteryGift,
                      {Keys({{FN.LotteryGift.ActId, 1}}), Keys({{FN.LotteryGift.GiftName, 1}})}, ctx,
                      SetIndexErrMessage(TN.LotteryGift));
}

Error InitLotGiftCode(const Context& ctx) {
  return BindAndIndex(dbLotGetGift, MgoManager, TN.LotteryGetGift,
                      {Keys({{FN.LotteryGetGift.GiftCode, 1}}), Keys({{FN.LotteryGetGift.AppName, 1}}),
                       Keys({{FN.LotteryGetGift.ActId, 1}}), Keys({{FN.LotteryGetGift.GiftId, 1}})},
                      ctx, SetIndexErrMessage(TN.LotteryGetGift));
}

}  // namespace orvik::models::activitymod
