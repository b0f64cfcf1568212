#include "models/activitymod/activity.hpp"

#include "common/mongos/context.hpp"

namespace orvik::models::activitymod {

std::shared_ptr<MongoTool> dbAct = Unbound("activitymod", TN.ActivityInfo);
std::shared_ptr<MongoTool> dbLotCodeInfo = Unbound("activitymod", TN.LottertyCodeInfo);
std::shared_ptr<MongoTool> dbLotGift = Unbound("activitymod", TN.LotteryGift);
std::shared_ptr<MongoTool> dbLotGetGift = Unbound("activitymod", TN.LotteryGetGift);

const PackageDecl& Declaration() {
  static const PackageDecl declaration{
      "activitymod",
      {{.collection = TN.ActivityInfo,
        .indexes = {Keys({{FN.ActivityInfo.Name, 1}}), Keys({{FN.ActivityInfo.Enable, 1}}),
                    Keys({{FN.ActivityInfo.SortCode, -1}}),
                    Keys({{FN.ActivityInfo.StartTime, -1}, {FN.ActivityInfo.EndTime, -1}})},
        .message = SetIndexErrMessage(TN.ActivityInfo),
        .tool = &dbAct,
        .variable = "dbAct",
        .names = "ActivityInfo",
        .fields = StoredNames(FN.ActivityInfo)},
       {.collection = TN.LottertyCodeInfo,
        .indexes = {Keys({{FN.LottertyCodeInfo.LotteryCode, 1}}), Keys({{FN.LottertyCodeInfo.ActId, 1}}),
                    Keys({{FN.LottertyCodeInfo.UserIp, 1}}), Keys({{FN.LottertyCodeInfo.IsUsed, 1}})},
        .message = SetIndexErrMessage(TN.LottertyCodeInfo),
        .tool = &dbLotCodeInfo,
        .variable = "dbLotCodeInfo",
        .names = "LottertyCodeInfo",
        .fields = StoredNames(FN.LottertyCodeInfo)},
       {.collection = TN.LotteryGift,
        .indexes = {Keys({{FN.LotteryGift.ActId, 1}}), Keys({{FN.LotteryGift.GiftName, 1}})},
        .message = SetIndexErrMessage(TN.LotteryGift),
        .tool = &dbLotGift,
        .variable = "dbLotGift",
        .names = "LotteryGift",
        .fields = StoredNames(FN.LotteryGift)},
       {.collection = TN.LotteryGetGift,
        .indexes = {Keys({{FN.LotteryGetGift.GiftCode, 1}}), Keys({{FN.LotteryGetGift.AppName, 1}}),
                    Keys({{FN.LotteryGetGift.ActId, 1}}), Keys({{FN.LotteryGetGift.GiftId, 1}})},
        .message = SetIndexErrMessage(TN.LotteryGetGift),
        .tool = &dbLotGetGift,
        .variable = "dbLotGetGift",
        .names = "LotteryGetGift",
        .fields = StoredNames(FN.LotteryGetGift)}}};
  return declaration;
}

Error Init() { return Init(Context::Background()); }

Error Init(const Context& ctx, const std::shared_ptr<Manager>& manager) {
  return InitPackage(Declaration(), ctx, manager);
}

Error InitAct(const Context& ctx, const std::shared_ptr<Manager>& manager) {
  return InitCollection(Declaration(), Declaration().collections[0], ctx, manager);
}

Error InitLotCodeInfo(const Context& ctx, const std::shared_ptr<Manager>& manager) {
  return InitCollection(Declaration(), Declaration().collections[1], ctx, manager);
}

Error InitLotGift(const Context& ctx, const std::shared_ptr<Manager>& manager) {
  return InitCollection(Declaration(), Declaration().collections[2], ctx, manager);
}

Error InitLotGiftCode(const Context& ctx, const std::shared_ptr<Manager>& manager) {
  return InitCollection(Declaration(), Declaration().collections[3], ctx, manager);
}

Error Bind(const std::shared_ptr<Manager>& manager) { return BindPackage(Declaration(), manager); }

}  // namespace orvik::models::activitymod
