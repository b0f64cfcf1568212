// What a cursor hands to the code that reads it, one document at a time.
#pragma once

#include <bson/bson.h>

#include <functional>

#include "common/mongos/error.hpp"

namespace orvik::mongos {

// A document a cursor yields, valid during the callback.
struct DocRef {
  const bson_t* doc;
};
using DocFn = std::function<Error(DocRef)>;

}  // namespace orvik::mongos
