// Model package of the "sync_withdraw" collection.
#pragma once

#include <cstdint>
#include <memory>

#include "models/schema.hpp"
#include "models/syncwithdraw/tag.hpp"

namespace orvik::models::syncwithdraw {

// The collection's tool, set by Init.
extern std::shared_ptr<MongoTool> db;

// Binds "sync_withdraw" and creates its indexes, within the given context; returns the stop message of a
// failure.
Error Init(const Context& ctx);

}  // namespace orvik::models::syncwithdraw
