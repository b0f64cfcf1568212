// Model package of the "announ_info" collection.
#pragma once

#include <cstdint>
#include <memory>

#include "models/schema.hpp"

namespace orvik::models::announInfoMod {

// The collection's tool, set by Init.
extern std::shared_ptr<MongoTool> db;

// Binds "announ_info" and creates its indexes; returns the stop message of a failure.
Error Init();

}  // namespace orvik::models::announInfoMod
