#include "models/channelmod/channel.hpp"

#include "common/mongos/context.hpp"

namespace orvik::models::channelmod {

std::shared_ptr<MongoTool> dbChannel = Unbound("channelmod", TN.ChannelInfo);
std::shared_ptr<MongoTool> dbStat = Unbound("channelmod", TN.ChannelStat);
std::shared_ptr<MongoTool> dbRule = Unbound("channelmod", TN.ChannelDeductionRule);
std::shared_ptr<MongoTool> dbSettlement = Unbound("channelmod", TN.ChannelSettlement);

const PackageDecl& Declaration() {
  static const PackageDecl declaration{
      "channelmod",
      {{.collection = TN.ChannelInfo,
        .indexes = {Unique({{FN.ChannelInfo.Channel, 1}})},
        .message = SetIndexErrMessage(TN.ChannelInfo),
        .tool = &dbChannel,
        .variable = "dbChannel",
        .names = "ChannelInfo",
        .fields = StoredNames(FN.ChannelInfo)},
       {.collection = TN.ChannelStat,
        .indexes =
            {Unique({{FN.ChannelStat.Channel, 1}, {FN.ChannelStat.AppId, 1}, {FN.ChannelStat.SumDate, 1}}),
             Keys({{FN.ChannelStat.SumDate, -1}, {FN.ChannelStat.NewDirectCount, -1}})},
        .message = SetIndexErrMessage(TN.ChannelStat),
        .tool = &dbStat,
        .variable = "dbStat",
        .names = "ChannelStat",
        .fields = StoredNames(FN.ChannelStat)},
       {.collection = TN.ChannelDeductionRule,
        .indexes = {Unique({{FN.ChannelDeductionRule.Channel, 1}, {FN.ChannelDeductionRule.AppId, 1}})},
        .message = SetIndexErrMessage(TN.ChannelDeductionRule),
        .tool = &dbRule,
        .variable = "dbRule",
        .names = "ChannelDeductionRule",
        .fields = StoredNames(FN.ChannelDeductionRule)},
       {.collection = TN.ChannelSettlement,
        .indexes = {Unique({{FN.ChannelSettlement.Channel, 1},
                            {FN.ChannelSettlement.AppId, 1},
                            {FN.ChannelSettlement.SumDate, 1}})},
        .message = SetIndexErrMessage(TN.ChannelSettlement),
        .tool = &dbSettlement,
        .variable = "dbSettlement",
        .names = "ChannelSettlement",
        .fields = StoredNames(FN.ChannelSettlement)}}};
  return declaration;
}

Error Init() { return Init(Context::Background()); }

Error Init(const Context& ctx, const std::shared_ptr<Manager>& manager) {
  return InitPackage(Declaration(), ctx, manager);
}

Error InitChannel(const Context& ctx, const std::shared_ptr<Manager>& manager) {
  return InitCollection(Declaration(), Declaration().collections[0], ctx, manager);
}

Error InitStat(const Context& ctx, const std::shared_ptr<Manager>& manager) {
  return InitCollection(Declaration(), Declaration().collections[1], ctx, manager);
}

Error InitRule(const Context& ctx, const std::shared_ptr<Manager>& manager) {
  return InitCollection(Declaration(), Declaration().collections[2], ctx, manager);
}

Error InitSettlement(const Context& ctx, const std::shared_ptr<Manager>& manager) {
  return InitCollection(Declaration(), Declaration().collections[3], ctx, manager);
}

Error Bind(const std::shared_ptr<Manager>& manager) { return BindPackage(Declaration(), manager); }

}  // namespace orvik::models::channelmod
