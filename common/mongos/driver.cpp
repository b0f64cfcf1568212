#include "common/mongos/driver.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace orvik::mongos {

namespace {

// The driver's own messages stay unprinted: standard output carries only the job's lines, every
// failure that matters comes back as an error value, and a message may quote a connection
// string with its password.
void driverLog(mongoc_log_level_t, const char*, const char*, void*) {}

std::string utf8(const bson_t* doc, const char* key) {
  bson_iter_t iter;
  if (doc && bson_iter_init_find(&iter, doc, key) && BSON_ITER_HOLDS_UTF8(&iter)) {
    return bson_iter_utf8(&iter, nullptr);
  }
  return {};
}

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
  if (!reply || !bson_iter_init_find(&iter, reply, "writeErrors") ||
      !BSON_ITER_HOLDS_ARRAY(&iter) || !bson_iter_recurse(&iter, &list) ||
      !bson_iter_next(&list) || !BSON_ITER_HOLDS_DOCUMENT(&list) ||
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
      msg = bson_iter_utf8(&entry, nullptr);
    }
  }
  return true;
}

}  // namespace

// Opens the collection, or says why it cannot: an ended context or an unconnected manager.
Error cannotStart(const Context& ctx, const Handle& handle) {
  if (Error err = ctx.Err()) return err;
  if (handle.collection() == nullptr) return Error::Message("client is disconnected");
  return {};
}

// Adds the context's transaction session to an operation's options.
Error withSession(const Context& ctx, bson_t* opts) {
  if (ctx.Session() == nullptr) return {};
  bson_error_t error{};
  if (!mongoc_client_session_append(ctx.Session(), opts, &error)) return storeError(error);
  return {};
}

ClientPool::ClientPool(mongoc_client_pool_t* pool, Observer observer)
    : pool_(pool), observer_(std::move(observer)) {
  if (!observer_) return;
  mongoc_apm_callbacks_t* callbacks = mongoc_apm_callbacks_new();
  mongoc_apm_set_command_started_cb(callbacks, [](const mongoc_apm_command_started_t* event) {
    auto* observer = static_cast<Observer*>(mongoc_apm_command_started_get_context(event));
    (*observer)(mongoc_apm_command_started_get_command_name(event));
  });
  mongoc_client_pool_set_apm_callbacks(pool_, callbacks, &observer_);
  mongoc_apm_callbacks_destroy(callbacks);
}

void InitDriver() {
  static std::once_flag once;
  std::call_once(once, [] {
    mongoc_init();
    mongoc_log_set_handler(driverLog, nullptr);
  });
}

Error storeError(const bson_error_t& error, const bson_t* reply) {
  int32_t code = 0;
  std::string codeName, message;
  if (firstWriteError(reply, code, codeName, message)) {
    return Error(Error::Kind::Write, message.empty() ? error.message : message, code, codeName,
                 labels(reply));
  }
  codeName = utf8(reply, "codeName");
  auto errorLabels = labels(reply);
  // A network failure inside a transaction comes back labelled; it counts as a command error
  // so that the transaction loops can examine its labels.
  if (error.domain == MONGOC_ERROR_SERVER || error.domain == MONGOC_ERROR_WRITE_CONCERN ||
      !codeName.empty() || !errorLabels.empty()) {
    message = utf8(reply, "errmsg");
    return Error(Error::Kind::Command, message.empty() ? error.message : message,
                 static_cast<int32_t>(error.code), codeName, std::move(errorLabels));
  }
  return Error(Error::Kind::Client, error.message);
}

}  // namespace orvik::mongos
