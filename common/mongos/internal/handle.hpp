// Internal: the client, database and collection handles of one operation.
#pragma once

#include <mongoc/mongoc.h>

#include <memory>
#include <string>

#include "common/mongos/error.hpp"
#include "common/mongos/internal/owners.hpp"

namespace orvik::mongos {

class ClientPool;
class Manager;
class TransactionSession;

// The client of one operation, with its database or collection handle: a client taken from the
// pool (returned when the handle goes) or the client of the context's transaction session.
class Handle {
 public:
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept;
  Handle& operator=(Handle&&) = delete;
  ~Handle();

  // Why the operation cannot go on: an ended context, an unconnected manager, or a pool that
  // had no client free before the deadline. Empty when a client is held.
  const Error& error() const { return error_; }
  mongoc_client_t* client() const;
  mongoc_database_t* database() const { return database_.get(); }
  mongoc_collection_t* collection() const { return collection_.get(); }
  // The transaction session the operation joins, if any.
  const TransactionSession* session() const { return session_.get(); }

  // A handle on a client taken from the pool, which it goes back to with the handle.
  static Handle Pooled(std::shared_ptr<ClientPool> pool, mongoc_client_t* client);

  void OpenDatabase(const std::string& name);
  void OpenCollection(const std::string& database, const std::string& collection);

 private:
  friend class Manager;
  friend class MongoTool;
  explicit Handle(Error error) : error_(std::move(error)) {}

  Error error_;
  std::shared_ptr<ClientPool> pool_;  // set while `pooled_` is to go back to it
  mongoc_client_t* pooled_ = nullptr;
  std::shared_ptr<const TransactionSession> session_;
  DatabasePtr database_;
  CollectionPtr collection_;
};

}  // namespace orvik::mongos
