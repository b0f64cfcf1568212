#include "common/mongos/internal/handle.hpp"

#include <utility>

#include "common/mongos/internal/pool.hpp"
#include "common/mongos/internal/session.hpp"

namespace orvik::mongos {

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

}  // namespace orvik::mongos
