// Model package of the "app_info" collection.
#pragma once

#include <cstdint>
#include <memory>

#include "models/schema.hpp"

namespace orvik::models::appInfoMod {

// The collection's tool, set by Init.
extern std::shared_ptr<MongoTool> db;

// Binds "app_info" and creates its indexes; returns the stop message of a failure.
Error Init();

}  // namespace orvik::models::appInfoMod
