#include "models/channelmod/channel.hpp"

namespace orvik::models::channelmod {

std::shared_ptr<MongoTool> dbChannel;
std::shared_ptr<MongoTool> dbStat;
std::shared_ptr<MongoTool> dbRule;
std::shared_ptr<MongoTool> dbSettlement;

void Init() {
  const Context ctx = Context::Background();
  InitChannel(ctx);
  InitStat(ctx);
  InitRule(ctx);
  InitSettlement(ctx);
}

void InitChannel(const Context& ctx) {
  BindAndIndex(dbChannel, TN.ChannelInfo,
               {
                   Unique(D{{FN.ChannelInfo.Channel, 1}})
               },
               ctx, FormA(TN.ChannelInfo));
}

void InitStat(const Context& ctx) {
  BindAndIndex(dbStat, TN.ChannelStat,
               {
                   Unique(D{{FN.ChannelStat.Channel, 1}, {FN.ChannelStat.AppId, 1}, {FN.ChannelStat.SumDate, 1}}),
                   Keys(D{{FN.ChannelStat.SumDate, -1}, {FN.ChannelStat.NewDirectCount, -1}})
               },
               ctx, FormA(TN.ChannelStat));
}

void InitRule(const Context& ctx) {
  BindAndIndex(dbRule, TN.ChannelDeductionRule,
               {
                   Unique(D{{FN.ChannelDeductionRule.Channel, 1}, {FN.ChannelDeductionRule.AppId, 1}})
               },
               ctx, FormA(TN.ChannelDeductionRule));
}

void InitSettlement(const Context& ctx) {
  BindAndIndex(dbSettlement, TN.ChannelSettlement,
               {
                   Unique(D{{FN.ChannelSettlement.Channel, 1}, {FN.ChannelSettlement.AppId, 1}, {FN.ChannelSettlement.SumDate, 1}})
               },
               ctx, FormA(TN.ChannelSettlement));
}

}  // namespace orvik::models::channelmod
