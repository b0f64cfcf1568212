// Model package of the "log_access" collection.
#pragma once

#include <cstdint>
#include <memory>

#include "models/schema.hpp"

namespace orvik::models::accessmod {

// The collection's tool, set by Init.
extern std::shared_ptr<MongoTool> db;

// Binds "log_access" and creates its indexes; a failure stops the run.
void Init();

}  // namespace orvik::models::accessmod
