// Model package of the "media_tag" collection.
#pragma once

#include <cstdint>
#include <memory>

#include "models/mediatag/tag.hpp"
#include "models/schema.hpp"

namespace orvik::models::mediatag {

// The collection's tool, set by Init.
extern std::shared_ptr<MongoTool> db;

// Binds "media_tag" and creates its indexes, within the given context; returns the stop message of a failure.
Error Init(const Context& ctx);

// Levels of a media tag.
using MediaTagType = int32_t;
inline constexpr MediaTagType MediaTagTypeFirst = 1;
inline constexpr MediaTagType MediaTagTypeSecond = 2;

}  // namespace orvik::models::mediatag
