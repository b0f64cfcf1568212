// Model package of the "channel_info", "channel_stat", "channel_app_deduction", "channel_settlement"
// collections.
#pragma once

#include <cstdint>
#include <memory>

#include "models/channelmod/tag.hpp"
#include "models/schema.hpp"

namespace orvik::models::channelmod {

// The collections' tools, each set by its own initialiser or by Bind; until then each of their
// operations returns an error naming them.
extern std::shared_ptr<MongoTool> dbChannel;     // "channel_info"
extern std::shared_ptr<MongoTool> dbStat;        // "channel_stat"
extern std::shared_ptr<MongoTool> dbRule;        // "channel_app_deduction"
extern std::shared_ptr<MongoTool> dbSettlement;  // "channel_settlement"

// Runs InitChannel, InitStat, InitRule, InitSettlement in this order, with one context.
Error Init();
// As Init, within the context, over the manager (the statistics store's by default); returns the
// stop message of a failed creation, or an error naming MgoManager when there is no manager.
Error Init(const Context& ctx, const std::shared_ptr<Manager>& manager = MgoManager);
// Binds the package's collections over the manager without touching the store, for a job that
// only reads them or whose indexes are made elsewhere.
Error Bind(const std::shared_ptr<Manager>& manager = MgoManager);
// What the package stores: its collections, their indexes and, where it has them, its records'
// stored fields.
const PackageDecl& Declaration();
// Binds "channel_info" alone and creates its indexes; returns the stop message of a failure.
Error InitChannel(const Context& ctx, const std::shared_ptr<Manager>& manager = MgoManager);
// Binds "channel_stat" alone and creates its indexes; returns the stop message of a failure.
Error InitStat(const Context& ctx, const std::shared_ptr<Manager>& manager = MgoManager);
// Binds "channel_app_deduction" alone and creates its indexes; returns the stop message of a failure.
Error InitRule(const Context& ctx, const std::shared_ptr<Manager>& manager = MgoManager);
// Binds "channel_settlement" alone and creates its indexes; returns the stop message of a failure.
Error InitSettlement(const Context& ctx, const std::shared_ptr<Manager>& manager = MgoManager);

// Kinds of channel.
using ChannelType = int32_t;
inline constexpr ChannelType MediaPayNone = 0;
inline constexpr ChannelType ChannelTypeParent = 1;
inline constexpr ChannelType ChannelTypeChild = 2;

}  // namespace orvik::models::channelmod
