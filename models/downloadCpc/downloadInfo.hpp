// Model package of the "landingpage_cpc" collection.
#pragma once

#include <cstdint>
#include <memory>

#include "models/schema.hpp"

namespace orvik::models::downloadCpc {

// The collection's tool, set by Init.
extern std::shared_ptr<MongoTool> db;

// Binds "landingpage_cpc" and creates its indexes; a failure stops the run.
void Init();

}  // namespace orvik::models::downloadCpc
