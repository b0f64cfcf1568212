// Model package of the "advertise_location" collection.
#pragma once

#include <cstdint>
#include <memory>

#include "models/schema.hpp"

namespace orvik::models::advertiseLocMod {

// The collection's tool, set by Init.
extern std::shared_ptr<MongoTool> db;

// Binds "advertise_location" and creates its indexes; a failure stops the run.
void Init();

}  // namespace orvik::models::advertiseLocMod
