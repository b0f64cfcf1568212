// Model package of the "admin" collection.
#pragma once

#include <cstdint>
#include <memory>

#include "models/schema.hpp"

namespace orvik::models::adminMod {

// The collection's tool, set by Init or Bind; until then each of its operations returns an
// error naming them.
extern std::shared_ptr<MongoTool> db;

// Binds "admin" and creates its indexes; returns the stop message of a failure.
Error Init();
// As Init, within the context, over the manager (the statistics store's by default); returns the
// stop message of a failed creation, or an error naming MgoManager when there is no manager.
Error Init(const Context& ctx, const std::shared_ptr<Manager>& manager = MgoManager);
// Binds the package's collections over the manager without touching the store, for a job that
// only reads them or whose indexes are made elsewhere.
Error Bind(const std::shared_ptr<Manager>& manager = MgoManager);
// What the package stores: its collections, their indexes and, where it has them, its records'
// stored fields.
const PackageDecl& Declaration();

}  // namespace orvik::models::adminMod
