// The statistics store's initialisation sequence.
#pragma once

#include "common/mongos/error.hpp"

namespace orvik::models {

// Binds every statistics collection over the statistics store's manager and creates its
// indexes, package by package in a fixed order. The first failed creation ends the sequence:
// its error's text is the package's stop message, which the job writes before ending with
// status 2.
mongos::Error InitIndex();

}  // namespace orvik::models
