// The one-field record the link checks convert.
#pragma once

#include <cstdint>
#include <tuple>

#include "common/mongos/record.hpp"

struct Sample {
  int32_t Count = 0;
  static constexpr auto kFields = std::tuple{orvik::mongos::Field("Count", "count", "count", &Sample::Count)};
};
