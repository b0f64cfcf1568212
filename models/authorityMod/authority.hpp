// Model package of the "authority" collection.
#pragma once

#include <cstdint>
#include <memory>

#include "models/schema.hpp"

namespace orvik::models::authorityMod {

// The collection's tool, set by Init.
extern std::shared_ptr<MongoTool> db;

// Binds "authority" and creates its indexes; returns the stop message of a failure.
Error Init();

}  // namespace orvik::models::authorityMod
