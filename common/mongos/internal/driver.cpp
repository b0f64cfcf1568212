#include "common/mongos/internal/driver.hpp"

#include <algorithm>
#include <climits>
#include <mutex>
#include <string>
#include <vector>

namespace orvik::mongos {

namespace {

thread_local std::vector<std::string>* captured = nullptr;

// The driver's own printing stays off the standard streams. Its warnings while a connection
// string is read (an unknown option, a deprecated value) are kept for the caller to log;
// elsewhere they repeat failures that come back as error values anyway.
void driverLog(mongoc_log_level_t level, const char*, const char* message, void*) {
  if (level > MONGOC_LOG_LEVEL_WARNING || captured == nullptr || message == nullptr) return;
  std::string text = message;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  captured->push_back(std::move(text));
}

// Callbacks that hand the name of every started command to the observer in their context.
ApmCallbacksPtr observerCallbacks() {
  ApmCallbacksPtr callbacks(mongoc_apm_callbacks_new());
  mongoc_apm_set_command_started_cb(callbacks.get(), [](const mongoc_apm_command_started_t* event) {
    auto* observer = static_cast<ClientPool::Observer*>(mongoc_apm_command_started_get_context(event));
    (*observer)(mongoc_apm_command_started_get_command_name(event));
  });
  return callbacks;
}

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
      msg = bson_iter_utf8(&entry, nullptr);
    }
  }
  return true;
}

}  // namespace

ClientPool::ClientPool(mongoc_client_pool_t* pool, const mongoc_uri_t* uri, Observer observer)
    : pool_(pool), uri_(mongoc_uri_copy(uri)), observer_(std::move(observer)) {
  mongoc_client_pool_set_error_api(pool_, MONGOC_ERROR_API_VERSION_2);
  if (!observer_) return;
  mongoc_client_pool_set_apm_callbacks(pool_, observerCallbacks().get(), &observer_);
}

Result<ClientPtr> ClientPool::BoundedClient(std::chrono::milliseconds left) const {
  UriPtr uri(mongoc_uri_copy(uri_.get()));
  const auto ms = static_cast<int32_t>(std::clamp<int64_t>(left.count(), 1, INT32_MAX));
  // Each time-out the string sets stays when it is shorter than the time left.
  for (const char* option :
       {MONGOC_URI_SERVERSELECTIONTIMEOUTMS, MONGOC_URI_CONNECTTIMEOUTMS, MONGOC_URI_SOCKETTIMEOUTMS}) {
    int32_t own = mongoc_uri_get_option_as_int32(uri.get(), option, 0);
    mongoc_uri_set_option_as_int32(uri.get(), option, own > 0 ? std::min(own, ms) : ms);
  }
  mongoc_uri_set_option_as_bool(uri.get(), MONGOC_URI_SERVERSELECTIONTRYONCE, false);
  // A retry after a time-out would wait a second time as long; the deadline is the caller's
  // bound for the whole call. A string that asks for retries explicitly keeps them.
  for (const char* option : {MONGOC_URI_RETRYREADS, MONGOC_URI_RETRYWRITES}) {
    if (!mongoc_uri_has_option(uri.get(), option)) mongoc_uri_set_option_as_bool(uri.get(), option, false);
  }
  bson_error_t error{};
  ClientPtr client(mongoc_client_new_from_uri_with_error(uri.get(), &error));
  if (!client) return {nullptr, storeError(error)};
  mongoc_client_set_error_api(client.get(), MONGOC_ERROR_API_VERSION_2);
  if (observer_) {
    mongoc_client_set_apm_callbacks(client.get(), observerCallbacks().get(),
                                    const_cast<Observer*>(&observer_));
  }
  return {std::move(client), Error{}};
}

DriverWarnings::DriverWarnings() : previous_(captured) { captured = &messages_; }

DriverWarnings::~DriverWarnings() { captured = previous_; }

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
