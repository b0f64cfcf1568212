#include "common/mongos/internal/driver.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/mongos/internal/call_bounds.hpp"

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

namespace {

using Clock = std::chrono::steady_clock;

// The pause between two scans of a deployment that had no suitable server: the driver's own
// shortest heartbeat interval.
constexpr auto kRescanPause = std::chrono::milliseconds(500);

// The pool's copy of the string. Each selection scans once; the pool waits between scans
// itself, within the context, where the driver's own loop would sleep past a deadline.
UriPtr poolUri(const mongoc_uri_t* uri) {
  UriPtr own(mongoc_uri_copy(uri));
  mongoc_uri_set_option_as_bool(own.get(), MONGOC_URI_SERVERSELECTIONTRYONCE, true);
  return own;
}

// Waits until `until`; false when the context ends first.
bool pauseWithin(const Context& ctx, Clock::time_point until) {
  for (;;) {
    if (ctx.Err()) return false;
    auto now = Clock::now();
    if (now >= until) return true;
    auto wait = until - now;
    if (ctx.Cancellable()) wait = std::min<Clock::duration>(wait, kCancelSlice);
    std::this_thread::sleep_for(wait);
  }
}

// The driver's selection error, without its note on the one-scan setting (that setting is the
// pool's way of waiting, not the caller's), and naming why a connection could not be made when
// one could not: the driver tells only that its check of the server failed.
Error selectionError(const bson_error_t& error, const std::string& connectFailure) {
  std::string message = error.message;
  const std::string note = " (`serverSelectionTryOnce` set)";
  if (auto at = message.find(note); at != std::string::npos) message.erase(at, note.size());
  if (!connectFailure.empty()) message = "No suitable servers found: [" + connectFailure + "]";
  return Error::Message(std::move(message));
}

}  // namespace

ClientPool::ClientPool(const mongoc_uri_t* uri, Observer observer)
    : uri_(poolUri(uri)),
      transport_(uri),
      observer_(std::move(observer)),
      maxSize_(static_cast<size_t>(
          std::max(1, mongoc_uri_get_option_as_int32(uri, MONGOC_URI_MAXPOOLSIZE, kDefaultMaxPoolSize)))),
      selectionTimeoutMs_(mongoc_uri_get_option_as_int32(uri, MONGOC_URI_SERVERSELECTIONTIMEOUTMS,
                                                         kDefaultSelectionTimeoutMs)) {}

Result<std::shared_ptr<ClientPool>> ClientPool::Make(const mongoc_uri_t* uri, Observer observer) {
  std::shared_ptr<ClientPool> pool(new ClientPool(uri, std::move(observer)));
  auto [client, err] = pool->newClient();
  if (err) return {nullptr, err};
  pool->idle_.push_back(client.get());
  pool->all_.push_back(std::move(client));
  return {std::move(pool), Error{}};
}

ClientPool::~ClientPool() {
  // Ending the clients' sessions is the one exchange left; a store that stopped answering
  // holds the caller no longer than this.
  const Context ctx = Context::Background().WithTimeout(std::chrono::seconds(5));
  BoundedCall bound(ctx);
  idle_.clear();
  all_.clear();
}

Result<ClientPtr> ClientPool::newClient() const {
  bson_error_t error{};
  ClientPtr client(mongoc_client_new_from_uri_with_error(uri_.get(), &error));
  if (!client) return {nullptr, storeError(error)};
  mongoc_client_set_error_api(client.get(), MONGOC_ERROR_API_VERSION_2);
  mongoc_client_set_stream_initiator(client.get(), Transport::Initiate, const_cast<Transport*>(&transport_));
  if (observer_) {
    mongoc_client_set_apm_callbacks(client.get(), observerCallbacks().get(),
                                    const_cast<Observer*>(&observer_));
  }
  return {std::move(client), Error{}};
}

Result<mongoc_client_t*> ClientPool::take(const Context& ctx) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!idle_.empty()) {
      mongoc_client_t* client = idle_.back();
      idle_.pop_back();
      return {client, Error{}};
    }
    if (all_.size() + making_ < maxSize_) {
      ++making_;
      lock.unlock();
      auto [client, err] = newClient();
      lock.lock();
      --making_;
      if (err) {
        returned_.notify_one();
        return {nullptr, err};
      }
      all_.push_back(std::move(client));
      return {all_.back().get(), Error{}};
    }
    if (Error err = ctx.Err()) return {nullptr, err};
    if (!ctx.Deadline() && !ctx.Cancellable()) {
      returned_.wait(lock);
      continue;
    }
    auto until = ctx.Deadline().value_or(Clock::time_point::max());
    if (ctx.Cancellable()) until = std::min(until, Clock::now() + kCancelSlice);
    returned_.wait_until(lock, until);
  }
}

Error ClientPool::selectServer(mongoc_client_t* client, const Context& ctx) const {
  BoundedCall bound(ctx);
  auto end = Clock::now() + std::chrono::milliseconds(selectionTimeoutMs_);
  if (auto deadline = ctx.Deadline()) end = std::min(end, *deadline);
  const mongoc_read_prefs_t* prefs = mongoc_uri_get_read_prefs_t(uri_.get());
  // A member whose check failed is not checked again for five seconds (the monitoring rules'
  // cooldown for single-threaded clients): a later scan keeps the reason of the last attempt.
  Transport::TakeFailure();
  std::string connectFailure;
  for (;;) {
    bson_error_t error{};
    ServerDescriptionPtr server(mongoc_client_select_server(client, false, prefs, &error));
    if (std::string failure = Transport::TakeFailure(); !failure.empty()) connectFailure = std::move(failure);
    if (server) return {};
    // A scan that the context cut short failed for the context's reason.
    if (Error ended = ctx.Err()) return ended;
    const auto next = Clock::now() + kRescanPause;
    if (next >= end) {
      // No time for another scan: the wait still lasts its whole time, unless cancelled.
      if (!pauseWithin(ctx, end) && Clock::now() < end) return ctx.Err();
      return selectionError(error, connectFailure);
    }
    if (!pauseWithin(ctx, next)) return ctx.Err();
  }
}

Result<mongoc_client_t*> ClientPool::Pop(const Context& ctx) {
  auto [client, err] = take(ctx);
  if (err) return {nullptr, err};
  if (Error selectErr = selectServer(client, ctx)) {
    Push(client);
    return {nullptr, selectErr};
  }
  return {client, Error{}};
}

void ClientPool::Push(mongoc_client_t* client) {
  {
    std::lock_guard lock(mutex_);
    idle_.push_back(client);
  }
  returned_.notify_one();
}

Error FailedWithin(const Context& ctx, const bson_error_t& error, const bson_t* reply) {
  // Anything but the store's own answer: a network failure, a failed selection, or the
  // driver's report of a server check that failed (a client error naming the stream).
  const bool fromStore = error.domain == MONGOC_ERROR_SERVER || error.domain == MONGOC_ERROR_WRITE_CONCERN;
  if (!fromStore) {
    if (Error ended = ctx.Err()) return ended;
  }
  return storeError(error, reply);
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
