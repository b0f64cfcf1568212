// Model package of the "media_tag" collection.
#pragma once

#include <cstdint>
#include <memory>

#include "models/mediatag/tag.hpp"
#include "models/schema.hpp"

namespace orvik::models::mediatag {

// The collection's tool, set by Init or Bind; until then each of its operations returns an
// error naming them.
extern std::shared_ptr<MongoTool> db;

// Binds "media_tag" and creates its indexes, within the given context; returns the stop message of a failure.
Error Init(const Context& ctx, const std::shared_ptr<Manager>& manager = MgoManager);
// As Init, within a context without deadline.
Error Init();
// Binds the package's collections over the manager without touching the store, for a job that
// only reads them or whose indexes are made elsewhere.
Error Bind(const std::shared_ptr<Manager>& manager = MgoManager);
// What the package stores: its collections, their indexes and, where it has them, its records'
// stored fields.
const PackageDecl& Declaration();

// Levels of a media tag.
using MediaTagType = int32_t;
inline constexpr MediaTagType MediaTagTypeFirst = 1;
inline constexpr MediaTagType MediaTagTypeSecond = 2;

}  // namespace orvik::models::mediatag
