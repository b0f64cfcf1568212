// Model package of the "log_recharge_channel" collection.
#pragma once

#include <cstdint>
#include <memory>

#include "models/schema.hpp"

namespace orvik::models::rechargechannelmod {

// The collection's tool, set by Init.
extern std::shared_ptr<MongoTool> db;

// Binds "log_recharge_channel" and creates its indexes; returns the stop message of a failure.
Error Init();

}  // namespace orvik::models::rechargechannelmod
