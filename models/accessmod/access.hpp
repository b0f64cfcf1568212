// Model package of the "log_access" collection.
#pragma once

#include <cstdint>
#include <memory>

#include "models/schema.hpp"

namespace orvik::models::accessmod {

// The collection's tool, set by Init.
extern std::shared_ptr<MongoTool> db;

// Binds "log_access" and creates its indexes; returns the stop message of a failure.
Error Init();

}  // namespace orvik::models::accessmod
