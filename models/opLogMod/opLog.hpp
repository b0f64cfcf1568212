// Model package of the "op_log" collection.
#pragma once

#include <cstdint>
#include <memory>

#include "models/schema.hpp"

namespace orvik::models::opLogMod {

// The collection's tool, set by Init.
extern std::shared_ptr<MongoTool> db;

// Binds "op_log" and creates its indexes; returns the stop message of a failure.
Error Init();

}  // namespace orvik::models::opLogMod
