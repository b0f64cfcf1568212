// Model package of the "version" collection.
#pragma once

#include <cstdint>
#include <memory>

#include "models/schema.hpp"

namespace orvik::models::versionMod {

// The collection's tool, set by Init.
extern std::shared_ptr<MongoTool> db;

// Binds "version" and creates its indexes; returns the stop message of a failure.
Error Init();

// Package kinds of a version.
using PkgType = int8_t;
inline constexpr PkgType Enterprise = 1;
inline constexpr PkgType Shop = 2;
inline constexpr PkgType Tf = 3;
inline constexpr PkgType Super = 4;

}  // namespace orvik::models::versionMod
