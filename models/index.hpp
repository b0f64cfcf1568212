// The statistics store's initialisation sequence.
#pragma once

namespace orvik::models {

// Binds every statistics collection over the statistics store's manager and creates its
// indexes, package by package in a fixed order. A failed creation stops the run (status 2).
void InitIndex();

}  // namespace orvik::models
