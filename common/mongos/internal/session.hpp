// Internal: the session of a running transaction and the client it runs on.
#pragma once

#include <mongoc/mongoc.h>

#include <condition_variable>
#include <mutex>

#include "common/mongos/context.hpp"
#include "common/mongos/internal/handle.hpp"
#include "common/mongos/internal/owners.hpp"

namespace orvik::mongos {

class ClientPool;

// The session goes first, as the driver requires, then the client goes back to its pool.
class TransactionSession {
 public:
  TransactionSession(Handle client, SessionPtr session, const ClientPool* owner)
      : client_(std::move(client)), session_(std::move(session)), owner_(owner) {}
  mongoc_client_session_t* get() const { return session_.get(); }
  mongoc_client_t* client() const { return client_.client(); }
  // True when the session was started on this pool's deployment.
  bool BelongsTo(const ClientPool* pool) const { return owner_ == pool; }

  // The session's client for one driver call, waited for within the context while a call whose
  // caller left still runs on it: the turn ends when the last copy of the returned owner goes.
  Result<std::shared_ptr<const void>> Turn(const Context& ctx) const;

 private:
  Handle client_;
  SessionPtr session_;
  const ClientPool* owner_;
  mutable std::mutex mutex_;
  mutable std::condition_variable released_;
  mutable bool busy_ = false;
  void release() const;
};

}  // namespace orvik::mongos
