// Model package of the "sync_rechagre" collection.
#pragma once

#include <cstdint>
#include <memory>

#include "models/schema.hpp"
#include "models/syncrecharge/tag.hpp"

namespace orvik::models::syncrecharge {

// The collection's tool, set by Init.
extern std::shared_ptr<MongoTool> db;

// Binds "sync_rechagre" and creates its indexes, within the given context; returns the stop message of a
// failure.
Error Init(const Context& ctx);

}  // namespace orvik::models::syncrecharge
