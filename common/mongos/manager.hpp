// Store manager: one MongoDB deployment, its pooled client and working database.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/mongos/context.hpp"
#include "common/mongos/error.hpp"

typedef struct _mongoc_client_pool_t mongoc_client_pool_t;
typedef struct _mongoc_client_t mongoc_client_t;
typedef struct _mongoc_database_t mongoc_database_t;
typedef struct _mongoc_collection_t mongoc_collection_t;

namespace orvik::mongos {

// The pooled client of one deployment; destroying it closes every connection.
class ClientPool;

// A client taken from the pool for one operation (or the client of a transaction's session),
// with the database or collection handle of that operation.
class Handle {
 public:
  Handle(std::shared_ptr<ClientPool> pool, mongoc_client_t* borrowed);
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept;
  Handle& operator=(Handle&&) = delete;
  ~Handle();

  mongoc_client_t* client() const { return client_; }
  mongoc_database_t* database() const { return database_; }
  mongoc_collection_t* collection() const { return collection_; }

  void OpenDatabase(const std::string& name);
  void OpenCollection(const std::string& database, const std::string& collection);

 private:
  std::shared_ptr<ClientPool> pool_;  // empty when the client is borrowed from a session
  mongoc_client_t* client_ = nullptr;
  mongoc_database_t* database_ = nullptr;
  mongoc_collection_t* collection_ = nullptr;
};

class Manager {
 public:
  explicit Manager(std::string url) : url_(std::move(url)) {}

  // Parses the connection string, starts the client and pings the deployment, all within
  // 5 seconds. Failures are logged ("db connect parse err", "[warn] connect mongo db err",
  // "[warn] ping mongo db err") and returned; the manager then stays unconnected.
  Error Connect();
  // Closes the client; does nothing when unconnected.
  void DisConnect();

  // A handle on database `db` with a client of its own (or the session's client).
  Handle Database(const Context& ctx = Context::Background()) const;

  // Calls the observer with the name of every command the client starts (command monitoring).
  // Takes effect at the next Connect.
  void SetCommandObserver(std::function<void(std::string_view command)> observer) {
    observer_ = std::move(observer);
  }

  // Runs the unit of work in a transaction, again while it fails transiently.
  Error Transaction(const Context& ctx, const std::function<Error(const Context&)>& unit);

  bool Connected() const { return client_ != nullptr; }
  const std::string& db() const { return db_; }
  const std::string& url() const { return url_; }

 private:
  std::shared_ptr<ClientPool> client_;
  std::string url_;
  std::string db_;
  std::function<void(std::string_view)> observer_;
};

// A new unconnected manager for the connection string.
std::shared_ptr<Manager> NewManager(std::string url);

// The statistics store's manager, set once at start-up.
inline std::shared_ptr<Manager> MgoManager;

// Removes the password of a connection string from a text (driver messages may quote it).
std::string RedactSecret(std::string text, const std::string& url);

}  // namespace orvik::mongos
