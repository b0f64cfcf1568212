#include "models/channelmod/channel.hpp"

#include "common/mongos/context.hpp"

namespace orvik::models::channelmod {

std::shared_ptr<MongoTool> dbChannel;
std::shared_ptr<MongoTool> dbStat;
std::shared_ptr<MongoTool> dbRule;
std::shared_ptr<MongoTool> dbSettlement;

Error Init() {
  const Context ctx = Context::Background();
  if (Error err = InitChannel(ctx)) return err;
  if (Error err = InitStat(ctx)) return err;
  if (Error err = InitRule(ctx)) return err;
  return InitSettlement(ctx);
}

Error InitChannel(const Context& ctx) {
  return BindAndIndex(dbChannel, MgoManager, TN.ChannelInfo, {Unique({{FN.ChannelInfo.Channel, 1}})}, ctx,
                      SetIndexErrMessage(TN.ChannelInfo));
}

Error InitStat(const Context& ctx) {
  return BindAndIndex(
      dbStat, MgoManager, TN.ChannelStat,
      {Unique({{FN.ChannelStat.Channel, 1}, {FN.ChannelStat.AppId, 1}, {FN.ChannelStat.SumDate, 1}}),
       Keys({{FN.ChannelStat.SumDate, -1}, {FN.ChannelStat.NewDirectCount, -1}})},
      ctx, SetIndexErrMessage(TN.ChannelStat));
}

Error InitRule(const Context& ctx) {
  return BindAndIndex(dbRule, MgoManager, TN.ChannelDeductionRule,
                      {Unique({{FN.ChannelDeductionRule.Channel, 1}, {FN.ChannelDeductionRule.AppId, 1}})},
                      ctx, SetIndexErrMessage(TN.ChannelDeductionRule));
}

Error InitSettlement(const Context& ctx) {
  return BindAndIndex(dbSettlement, MgoManager, TN.ChannelSettlement,
                      {Unique({{FN.ChannelSettlement.Channel, 1},
                               {FN.ChannelSettlement.AppId, 1},
                               {FN.ChannelSettlement.SumDate, 1}})},
                      ctx, SetIndexErrMessage(TN.ChannelSettlement));
}

}  // namespace orvik::models::channelmod
