/*
 * Holds one operation's client with its database or collection handle, and lets callers take turns
 * on a transaction session. The client comes from a pool or from the session, and only a pooled
 * one is pushed back. Turn hands out a token whose end frees the session and wakes the waiters.
 */
#include "common/mongos/internal/handle.hpp"

#include <utility>

#include "common/mongos/internal/call_bounds.hpp"
#include "common/mongos/internal/pool.hpp"
#include "common/mongos/internal/session.hpp"

namespace orvik::mongos {

// Clearing the source's `pooled_` keeps its destructor from pushing the same client a second time.
Handle::Handle(Handle&& other) noexcept
    : error_(std::move(other.error_)),
      pool_(std::move(other.pool_)),
      pooled_(std::exchange(other.pooled_, nullptr)),
      session_(std::move(other.session_)),
      database_(std::move(other.database_)),
      collection_(std::move(other.collection_)) {}

Handle::~Handle() {
  // The handles on a client go before it; the pooled client goes back to its pool last.
  collection_.reset();
  database_.reset();
  if (pool_ && pooled_ != nullptr) pool_->Push(pooled_);
}

mongoc_client_t* Handle::client() const {
  if (session_) return session_->client();
  return pooled_;
}

void Handle::OpenDatabase(const std::string& name) {
  if (client() != nullptr && !database_) {
    database_.reset(mongoc_client_get_database(client(), name.c_str()));
  }
}

void Handle::OpenCollection(const std::string& database, const std::string& collection) {
  if (client() != nullptr && !collection_) {
    collection_.reset(mongoc_client_get_collection(client(), database.c_str(), collection.c_str()));
  }
}

Result<std::shared_ptr<const void>> TransactionSession::Turn(const Context& ctx) const {
  std::unique_lock lock(mutex_);
  // The context is checked only while the session is busy, so a free session is granted even when
  // the context has ended.
  while (busy_) {
    if (Error ended = ctx.Err()) return {nullptr, ended};
    const auto end = WaitEnd(ctx, std::nullopt);
    if (end == Context::Clock::time_point::max()) {
      released_.wait(lock);
    } else {
      released_.wait_until(lock, end);
    }
  }
  busy_ = true;
  // The token does not own the session, which must outlive it; dropping the last copy calls
  // release().
  return {std::shared_ptr<const void>(
              this, [](const void* self) { static_cast<const TransactionSession*>(self)->release(); }),
          Error{}};
}

void TransactionSession::release() const {
  {
    std::lock_guard lock(mutex_);
    busy_ = false;
  }
  released_.notify_all();
}

Handle Handle::Pooled(std::shared_ptr<ClientPool> pool, mongoc_client_t* client) {
  Handle handle;
  handle.pool_ = std::move(pool);
  handle.pooled_ = client;
  return handle;
}

}  // namespace orvik::mongos
