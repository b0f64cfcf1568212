// Model package of the "daily_hour_stat" collection.
#pragma once

#include <cstdint>
#include <memory>

#include "models/dailyhourstatmod/tag.hpp"
#include "models/schema.hpp"

namespace orvik::models::dailyhourstatmod {

// The collection's tool, set by Init.
extern std::shared_ptr<MongoTool> db;

// Binds "daily_hour_stat" and creates its indexes, within the given context; returns the stop message of a
// failure.
Error Init(const Context& ctx);

}  // namespace orvik::models::dailyhourstatmod
