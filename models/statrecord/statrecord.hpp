// Model package of the "stat_record" collection.
#pragma once

#include <cstdint>
#include <memory>

#include "models/schema.hpp"

namespace orvik::models::statrecord {

// The collection's tool, set by Init.
extern std::shared_ptr<MongoTool> db;

// Binds "stat_record" and creates its indexes; returns the stop message of a failure.
Error Init();

}  // namespace orvik::models::statrecord
