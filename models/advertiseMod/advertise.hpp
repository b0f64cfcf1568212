// Model package of the "advertise" collection.
#pragma once

#include <cstdint>
#include <memory>

#include "models/schema.hpp"

namespace orvik::models::advertiseMod {

// The collection's tool, set by Init.
extern std::shared_ptr<MongoTool> db;

// Binds "advertise" and creates its indexes; returns the stop message of a failure.
Error Init();

// Where an advertisement leads.
inline constexpr int64_t JumpTypeOutsideBrowser = 0;
inline constexpr int64_t JumpTypeInsideBrowser = 1;
inline constexpr int64_t JumpTypeInsideApp = 2;

}  // namespace orvik::models::advertiseMod
