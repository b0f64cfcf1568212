// Model package of the "withdraw_user_order" collection.
#pragma once

#include <cstdint>
#include <memory>

#include "models/schema.hpp"

namespace orvik::models::withdrawUserOrdermod {

// The collection's tool, set by Init.
extern std::shared_ptr<MongoTool> db;

// Binds "withdraw_user_order" and creates its indexes; returns the stop message of a failure.
Error Init();

}  // namespace orvik::models::withdrawUserOrdermod
