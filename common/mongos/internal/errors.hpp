// Internal: the store layer's error value from a failed driver call.
#pragma once

#include <mongoc/mongoc.h>

#include <string>

#include "common/mongos/context.hpp"
#include "common/mongos/error.hpp"

namespace orvik::mongos {

// A text field of a reply or hello document, whole (it may hold a NUL); "" when absent.
std::string ReplyText(const bson_t* doc, const char* key);

// The error of a failed driver call. Code, code name and error labels come from the reply,
// since the driver's message lacks the code name. The text is never empty.
Error storeError(const bson_error_t& error, const bson_t* reply = nullptr);

// The error of a failed driver call made within the context: a failure the store did not
// answer with, once the context ended, is the context's own error, since the end cut it short.
Error FailedWithin(const Context& ctx, const bson_error_t& error, const bson_t* reply = nullptr);

}  // namespace orvik::mongos
