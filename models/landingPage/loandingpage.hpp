// Model package of the "landing_page" collection.
#pragma once

#include <cstdint>
#include <memory>

#include "models/schema.hpp"

namespace orvik::models::landingPage {

// The collection's tool, set by Init.
extern std::shared_ptr<MongoTool> db;

// Binds "landing_page" and creates its indexes; returns the stop message of a failure.
Error Init();

}  // namespace orvik::models::landingPage
