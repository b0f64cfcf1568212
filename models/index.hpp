// The statistics store's initialisation sequence.
#pragma once

#include <vector>

#include "common/mongos/error.hpp"
#include "models/schema.hpp"

namespace orvik::models {

// Binds every statistics collection over the statistics store's manager and creates its
// indexes, package by package in a fixed order. The first failed creation ends the sequence:
// its error's text is the package's stop message, which the job writes before ending with
// status 2.
mongos::Error InitIndex();
// As InitIndex, every creation within the context: a cancelled context ends the sequence with
// the current package's stop message.
mongos::Error InitIndex(const mongos::Context& ctx);

// What each package stores, in the order of the sequence.
std::vector<const PackageDecl*> Packages();

}  // namespace orvik::models
