// Internal: the pooled client of a deployment, transaction sessions, the driver's set-up and
// the conversion of driver errors.
#pragma once

#include <mongoc/mongoc.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/mongos/bson.hpp"
#include "common/mongos/context.hpp"
#include "common/mongos/error.hpp"
#include "common/mongos/internal/handle.hpp"
#include "common/mongos/internal/owners.hpp"

namespace orvik::mongos {

class ClientPool {
 public:
  using Observer = std::function<void(std::string_view)>;

  // Takes ownership of the pool made from `uri`; an observer, if any, sees every command that
  // the pool's clients, and the clients made by BoundedClient, start.
  ClientPool(mongoc_client_pool_t* pool, const mongoc_uri_t* uri, Observer observer);
  ClientPool(const ClientPool&) = delete;
  ClientPool& operator=(const ClientPool&) = delete;
  ~ClientPool() { mongoc_client_pool_destroy(pool_); }
  mongoc_client_pool_t* get() const { return pool_; }

  // A client of its own for one call whose exchanges must end within `left`: server selection,
  // connecting and every socket wait are cut to that time. The driver has no per-call socket
  // time-out, and a pooled client's is fixed by the connection string.
  Result<ClientPtr> BoundedClient(std::chrono::milliseconds left) const;

 private:
  mongoc_client_pool_t* pool_;
  UriPtr uri_;
  Observer observer_;  // outlives the clients' callbacks, which point at it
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

// The error of a failed driver call. Code, code name and error labels come from the reply,
// since the driver's message lacks the code name.
Error storeError(const bson_error_t& error, const bson_t* reply = nullptr);

}  // namespace orvik::mongos
