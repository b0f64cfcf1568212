// Model package of the "admin" collection.
#pragma once

#include <cstdint>
#include <memory>

#include "models/schema.hpp"

namespace orvik::models::adminMod {

// The collection's tool, set by Init.
extern std::shared_ptr<MongoTool> db;

// Binds "admin" and creates its indexes; a failure stops the run.
void Init();

}  // namespace orvik::models::adminMod
