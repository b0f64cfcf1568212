// Model package of the "landingpage_log" collection.
#pragma once

#include <cstdint>
#include <memory>

#include "models/schema.hpp"

namespace orvik::models::downloadInfo {

// The collection's tool, set by Init.
extern std::shared_ptr<MongoTool> db;

// Binds "landingpage_log" and creates its indexes; returns the stop message of a failure.
Error Init();

}  // namespace orvik::models::downloadInfo
