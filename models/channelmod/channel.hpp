// Model package of the "channel_info", "channel_stat", "channel_app_deduction", "channel_settlement"
// collections.
#pragma once

#include <cstdint>
#include <memory>

#include "models/channelmod/tag.hpp"
#include "models/schema.hpp"

namespace orvik::models::channelmod {

// The collections' tools, each set by its own initialiser.
extern std::shared_ptr<MongoTool> dbChannel;     // "channel_info"
extern std::shared_ptr<MongoTool> dbStat;        // "channel_stat"
extern std::shared_ptr<MongoTool> dbRule;        // "channel_app_deduction"
extern std::shared_ptr<MongoTool> dbSettlement;  // "channel_settlement"

// Runs InitChannel, InitStat, InitRule, InitSettlement in this order, with one context.
Error Init();
// Binds "channel_info" alone and creates its indexes; returns the stop message of a failure.
Error InitChannel(const Context& ctx);
// Binds "channel_stat" alone and creates its indexes; returns the stop message of a failure.
Error InitStat(const Context& ctx);
// Binds "channel_app_deduction" alone and creates its indexes; returns the stop message of a failure.
Error InitRule(const Context& ctx);
// Binds "channel_settlement" alone and creates its indexes; returns the stop message of a failure.
Error InitSettlement(const Context& ctx);

// Kinds of channel.
using ChannelType = int32_t;
inline constexpr ChannelType MediaPayNone = 0;
inline constexpr ChannelType ChannelTypeParent = 1;
inline constexpr ChannelType ChannelTypeChild = 2;

}  // namespace orvik::models::channelmod
