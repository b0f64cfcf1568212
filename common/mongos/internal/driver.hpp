// Internal: the client pool of a deployment, transaction sessions, the driver's set-up and
// the conversion of driver errors.
#pragma once

#include <mongoc/mongoc.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/mongos/bson.hpp"
#include "common/mongos/context.hpp"
#include "common/mongos/error.hpp"
#include "common/mongos/internal/handle.hpp"
#include "common/mongos/internal/owners.hpp"
#include "common/mongos/internal/transport.hpp"

namespace orvik::mongos {

// The clients of one deployment: single-threaded clients, each with its own connection to each
// member it uses, taken by one operation at a time and made as needed up to the string's
// maxPoolSize. Every connection goes through Transport, so the context of the thread that uses
// a client bounds every socket wait of its calls.
class ClientPool {
 public:
  // The driver's own defaults.
  static constexpr int32_t kDefaultMaxPoolSize = 100;
  static constexpr int32_t kDefaultSelectionTimeoutMs = 30000;

  using Observer = std::function<void(std::string_view)>;

  // A pool for the parsed connection string; the first client is made at once, so that a
  // string the driver cannot use fails here. An observer, if any, sees every command the
  // clients start.
  static Result<std::shared_ptr<ClientPool>> Make(const mongoc_uri_t* uri, Observer observer);
  ClientPool(const ClientPool&) = delete;
  ClientPool& operator=(const ClientPool&) = delete;
  // Closes every client within five seconds; all of them must have been returned.
  ~ClientPool();

  // A client that can serve the string's read preference, waiting for a free client and for a
  // suitable server no longer than the context and the string's serverSelectionTimeoutMS allow.
  Result<mongoc_client_t*> Pop(const Context& ctx);
  void Push(mongoc_client_t* client);

  const mongoc_uri_t* uri() const { return uri_.get(); }

 private:
  ClientPool(const mongoc_uri_t* uri, Observer observer);
  Result<ClientPtr> newClient() const;
  Result<mongoc_client_t*> take(const Context& ctx);
  Error selectServer(mongoc_client_t* client, const Context& ctx) const;

  UriPtr uri_;
  Transport transport_;
  Observer observer_;  // outlives the clients' callbacks, which point at it
  size_t maxSize_;
  int32_t selectionTimeoutMs_;

  mutable std::mutex mutex_;
  std::condition_variable returned_;
  std::vector<ClientPtr> all_;
  std::vector<mongoc_client_t*> idle_;
  size_t making_ = 0;
};

// The session of a running transaction and the client it was started on; the session goes
// first, as the driver requires.
class TransactionSession {
 public:
  TransactionSession(Handle client, SessionPtr session, const ClientPool* owner)
      : client_(std::move(client)), session_(std::move(session)), owner_(owner) {}
  mongoc_client_session_t* get() const { return session_.get(); }
  mongoc_client_t* client() const { return client_.client(); }
  // True when the session was started on this pool's deployment.
  bool BelongsTo(const ClientPool* pool) const { return owner_ == pool; }

 private:
  Handle client_;
  SessionPtr session_;
  const ClientPool* owner_;
};

// Keeps the driver's warnings on this thread while it lives, for the caller to report.
class DriverWarnings {
 public:
  DriverWarnings();
  DriverWarnings(const DriverWarnings&) = delete;
  DriverWarnings& operator=(const DriverWarnings&) = delete;
  ~DriverWarnings();
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  std::vector<std::string> messages_;
  std::vector<std::string>* previous_;
};

// Calls mongoc_init once and keeps the driver's own log off the standard streams.
void InitDriver();

// The error of a failed driver call made within the context: a failure the store did not
// answer with, once the context ended, is the context's own error, since the end cut it short.
Error FailedWithin(const Context& ctx, const bson_error_t& error, const bson_t* reply = nullptr);

// The error of a failed driver call. Code, code name and error labels come from the reply,
// since the driver's message lacks the code name.
Error storeError(const bson_error_t& error, const bson_t* reply = nullptr);

}  // namespace orvik::mongos
