#include "common/mongos/internal/errors.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace orvik::mongos {

namespace {

std::vector<std::string> labels(const bson_t* reply) {
  std::vector<std::string> out;
  bson_iter_t iter, child;
  if (reply && bson_iter_init_find(&iter, reply, "errorLabels") && BSON_ITER_HOLDS_ARRAY(&iter) &&
      bson_iter_recurse(&iter, &child)) {
    while (bson_iter_next(&child)) {
      if (BSON_ITER_HOLDS_UTF8(&child)) out.emplace_back(bson_iter_utf8(&child, nullptr));
    }
  }
  return out;
}

// The first write error of a write command's reply, as {code, codeName, errmsg}.
bool firstWriteError(const bson_t* reply, int32_t& code, std::string& codeName, std::string& msg) {
  bson_iter_t iter, list, entry;
  if (!reply || !bson_iter_init_find(&iter, reply, "writeErrors") || !BSON_ITER_HOLDS_ARRAY(&iter) ||
      !bson_iter_recurse(&iter, &list) || !bson_iter_next(&list) || !BSON_ITER_HOLDS_DOCUMENT(&list) ||
      !bson_iter_recurse(&list, &entry)) {
    return false;
  }
  while (bson_iter_next(&entry)) {
    std::string_view key = bson_iter_key(&entry);
    if (key == "code" && BSON_ITER_HOLDS_NUMBER(&entry)) {
      code = static_cast<int32_t>(bson_iter_as_int64(&entry));
    } else if (key == "codeName" && BSON_ITER_HOLDS_UTF8(&entry)) {
      codeName = bson_iter_utf8(&entry, nullptr);
    } else if (key == "errmsg" && BSON_ITER_HOLDS_UTF8(&entry)) {
      uint32_t length = 0;
      const char* text = bson_iter_utf8(&entry, &length);
      msg.assign(text, length);
    }
  }
  return true;
}

// The driver's message, or what is known of the failure when it gave none.
std::string driverMessage(const bson_error_t& error) {
  if (error.message[0] != '\0') return error.message;
  return "the driver reported a failure without a message (domain " + std::to_string(error.domain) +
         ", code " + std::to_string(error.code) + ")";
}

}  // namespace

std::string ReplyText(const bson_t* doc, const char* key) {
  bson_iter_t iter;
  if (doc && bson_iter_init_find(&iter, doc, key) && BSON_ITER_HOLDS_UTF8(&iter)) {
    uint32_t length = 0;
    const char* text = bson_iter_utf8(&iter, &length);
    return std::string(text, length);
  }
  return {};
}

Error storeError(const bson_error_t& error, const bson_t* reply) {
  int32_t code = 0;
  std::string codeName, message;
  if (firstWriteError(reply, code, codeName, message)) {
    return Error(Error::Kind::Write, message.empty() ? driverMessage(error) : message, code, codeName,
                 labels(reply));
  }
  codeName = ReplyText(reply, "codeName");
  auto errorLabels = labels(reply);
  // A network failure inside a transaction comes back labelled; it counts as a command error
  // so that the transaction loops can examine its labels.
  if (error.domain == MONGOC_ERROR_SERVER || error.domain == MONGOC_ERROR_WRITE_CONCERN ||
      !codeName.empty() || !errorLabels.empty()) {
    message = ReplyText(reply, "errmsg");
    return Error(Error::Kind::Command, message.empty() ? driverMessage(error) : message,
                 static_cast<int32_t>(error.code), codeName, std::move(errorLabels));
  }
  if (error.domain == MONGOC_ERROR_SERVER_SELECTION)
    return Error(Error::Kind::ServerSelection, driverMessage(error));
  return Error(Error::Kind::Client, driverMessage(error));
}

Error FailedWithin(const Context& ctx, const bson_error_t& error, const bson_t* reply) {
  // Anything but the store's own answer: a network failure, a failed selection, or a
  // connection that could not be made.
  const bool fromStore = error.domain == MONGOC_ERROR_SERVER || error.domain == MONGOC_ERROR_WRITE_CONCERN;
  if (!fromStore) {
    if (Error ended = ctx.Err()) return ended;
  }
  return storeError(error, reply);
}

}  // namespace orvik::mongos
