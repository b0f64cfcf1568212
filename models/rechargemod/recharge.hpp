// Model package of the "log_recharge" collection.
#pragma once

#include <cstdint>
#include <memory>

#include "models/schema.hpp"

namespace orvik::models::rechargemod {

// The collection's tool, set by Init.
extern std::shared_ptr<MongoTool> db;

// Binds "log_recharge" and creates its indexes; returns the stop message of a failure.
Error Init();

}  // namespace orvik::models::rechargemod
