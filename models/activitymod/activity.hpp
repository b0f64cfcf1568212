// Model package of the "activity_info", "lotterty_code_info", "lottery_gift", "lottery_get_gift" collections.
#pragma once

#include <cstdint>
#include <memory>

#include "models/activitymod/tag.hpp"
#include "models/schema.hpp"

namespace orvik::models::activitymod {

// The collections' tools, each set by its own initialiser.
extern std::shared_ptr<MongoTool> dbAct;          // "activity_info"
extern std::shared_ptr<MongoTool> dbLotCodeInfo;  // "lotterty_code_info"
extern std::shared_ptr<MongoTool> dbLotGift;      // "lottery_gift"
extern std::shared_ptr<MongoTool> dbLotGetGift;   // "lottery_get_gift"

// Runs InitAct, InitLotCodeInfo, InitLotGift, InitLotGiftCode in this order, with one context.
Error Init();
// Binds "activity_info" alone and creates its indexes; returns the stop message of a failure.
Error InitAct(const Context& ctx);
// Binds "lotterty_code_info" alone and creates its indexes; returns the stop message of a failure.
Error InitLotCodeInfo(const Context& ctx);
// Binds "lottery_gift" alone and creates its indexes; returns the stop message of a failure.
Error InitLotGift(const Context& ctx);
// Binds "lottery_get_gift" alone and creates its indexes; returns the stop message of a failure.
Error InitLotGiftCode(const Context& ctx);

}  // namespace orvik::models::activitymod
