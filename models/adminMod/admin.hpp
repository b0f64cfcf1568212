// Model package of the "admin" collection.
#pragma once

#include <cstdint>
#include <memory>

#include "models/schema.hpp"

namespace orvik::models::adminMod {

// The collection's tool, set by Init.
extern std::shared_ptr<MongoTool> db;

// Binds "admin" and creates its indexes; returns the stop message of a failure.
Error Init();

}  // namespace orvik::models::adminMod
