// Model package of the "minute_stat" collection.
#pragma once

#include <cstdint>
#include <memory>

#include "models/schema.hpp"

namespace orvik::models::minutestatmod {

// The collection's tool, set by Init.
extern std::shared_ptr<MongoTool> db;

// Binds "minute_stat" and creates its indexes; returns the stop message of a failure.
Error Init();

}  // namespace orvik::models::minutestatmod
