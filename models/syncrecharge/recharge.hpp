// Model package of the "sync_rechagre" collection.
#pragma once

#include <cstdint>
#include <memory>

#include "models/schema.hpp"
#include "models/syncrecharge/tag.hpp"

namespace orvik::models::syncrecharge {

// The collection's tool, set by Init or Bind; until then each of its operations returns an
// error naming them.
extern std::shared_ptr<MongoTool> db;

// Binds "sync_rechagre" and creates its indexes, within the given context; returns the stop message of a
// failure.
Error Init(const Context& ctx, const std::shared_ptr<Manager>& manager = MgoManager);
// As Init, within a context without deadline.
Error Init();
// Binds the package's collections over the manager without touching the store, for a job that
// only reads them or whose indexes are made elsewhere.
Error Bind(const std::shared_ptr<Manager>& manager = MgoManager);
// What the package stores: its collections, their indexes and, where it has them, its records'
// stored fields.
const PackageDecl& Declaration();

}  // namespace orvik::models::syncrecharge
