// Model package of the "landpage_img" collection.
#pragma once

#include <cstdint>
#include <memory>

#include "models/landpageImg/tag.hpp"
#include "models/schema.hpp"

namespace orvik::models::landpageImg {

// The collection's tool, set by Init.
extern std::shared_ptr<MongoTool> db;

// Binds "landpage_img" and creates its indexes, within the given context; returns the stop message of a
// failure.
Error Init(const Context& ctx);

}  // namespace orvik::models::landpageImg
