// Model package of the "landingpage_cpc" collection.
#pragma once

#include <cstdint>
#include <memory>

#include "models/schema.hpp"

namespace orvik::models::downloadCpc {

// The collection's tool, set by Init.
extern std::shared_ptr<MongoTool> db;

// Binds "landingpage_cpc" and creates its indexes; returns the stop message of a failure.
Error Init();

}  // namespace orvik::models::downloadCpc
