// Model package of the "channel_code_stat_bloc" collection.
#pragma once

#include <cstdint>
#include <memory>

#include "models/schema.hpp"

namespace orvik::models::channelCodeBlocStatMod {

// The collection's tool, set by Init.
extern std::shared_ptr<MongoTool> db;

// Binds "channel_code_stat_bloc" and creates its indexes; returns the stop message of a failure.
Error Init();

}  // namespace orvik::models::channelCodeBlocStatMod
