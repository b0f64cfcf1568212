// Model package of the "activity_info", "lotterty_code_info", "lottery_gift", "lottery_get_gift" collections.
#pragma once

#include <cstdint>
#include <memory>

#include "models/activitymod/tag.hpp"
#include "models/schema.hpp"

namespace orvik::models::activitymod {

// The collections' tools, each set by its own initialiser or by Bind; until then each of their
// operations returns an error naming them.
extern std::shared_ptr<MongoTool> dbAct;          // "activity_info"
extern std::shared_ptr<MongoTool> dbLotCodeInfo;  // "lotterty_code_info"
extern std::shared_ptr<MongoTool> dbLotGift;      // "lottery_gift"
extern std::shared_ptr<MongoTool> dbLotGetGift;   // "lottery_get_gift"

// Runs InitAct, InitLotCodeInfo, InitLotGift, InitLotGiftCode in this order, with one context.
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
// Binds "activity_info" alone and creates its indexes; returns the stop message of a failure.
Error InitAct(const Context& ctx, const std::shared_ptr<Manager>& manager = MgoManager);
// Binds "lotterty_code_info" alone and creates its indexes; returns the stop message of a failure.
Error InitLotCodeInfo(const Context& ctx, const std::shared_ptr<Manager>& manager = MgoManager);
// Binds "lottery_gift" alone and creates its indexes; returns the stop message of a failure.
Error InitLotGift(const Context& ctx, const std::shared_ptr<Manager>& manager = MgoManager);
// Binds "lottery_get_gift" alone and creates its indexes; returns the stop message of a failure.
Error InitLotGiftCode(const Context& ctx, const std::shared_ptr<Manager>& manager = MgoManager);

}  // namespace orvik::models::activitymod
