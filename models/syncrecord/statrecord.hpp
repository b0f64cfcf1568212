// Model package of the "sync_record" collection.
#pragma once

#include <cstdint>
#include <memory>

#include "models/schema.hpp"

namespace orvik::models::syncrecord {

// The collection's tool, set by Init.
extern std::shared_ptr<MongoTool> db;

// Binds "sync_record" and creates its indexes; returns the stop message of a failure.
Error Init();

}  // namespace orvik::models::syncrecord
