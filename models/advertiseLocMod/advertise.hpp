// Model package of the "advertise_location" collection.
#pragma once

#include <cstdint>
#include <memory>

#include "models/schema.hpp"

namespace orvik::models::advertiseLocMod {

// The collection's tool, set by Init.
extern std::shared_ptr<MongoTool> db;

// Binds "advertise_location" and creates its indexes; returns the stop message of a failure.
Error Init();

}  // namespace orvik::models::advertiseLocMod
