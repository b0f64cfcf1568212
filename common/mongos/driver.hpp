// Internal: RAII owners of C driver objects and the conversion of driver errors.
#pragma once

#include <mongoc/mongoc.h>

#include <functional>
#include <memory>
#include <string_view>

#include "common/mongos/bson.hpp"
#include "common/mongos/context.hpp"
#include "common/mongos/error.hpp"
#include "common/mongos/manager.hpp"

namespace orvik::mongos {

struct UriDeleter {
  void operator()(mongoc_uri_t* uri) const noexcept { mongoc_uri_destroy(uri); }
};
using UriPtr = std::unique_ptr<mongoc_uri_t, UriDeleter>;

struct ClientDeleter {
  void operator()(mongoc_client_t* client) const noexcept { mongoc_client_destroy(client); }
};
using ClientPtr = std::unique_ptr<mongoc_client_t, ClientDeleter>;

struct CursorDeleter {
  void operator()(mongoc_cursor_t* cursor) const noexcept { mongoc_cursor_destroy(cursor); }
};
using CursorPtr = std::unique_ptr<mongoc_cursor_t, CursorDeleter>;

struct SessionDeleter {
  void operator()(mongoc_client_session_t* s) const noexcept { mongoc_client_session_destroy(s); }
};
using SessionPtr = std::unique_ptr<mongoc_client_session_t, SessionDeleter>;

struct FindAndModifyOptsDeleter {
  void operator()(mongoc_find_and_modify_opts_t* o) const noexcept {
    mongoc_find_and_modify_opts_destroy(o);
  }
};
using FindAndModifyOptsPtr =
    std::unique_ptr<mongoc_find_and_modify_opts_t, FindAndModifyOptsDeleter>;

class ClientPool {
 public:
  using Observer = std::function<void(std::string_view)>;

  // Takes ownership of the pool; an observer, if any, sees every command it starts.
  ClientPool(mongoc_client_pool_t* pool, Observer observer);
  ClientPool(const ClientPool&) = delete;
  ClientPool& operator=(const ClientPool&) = delete;
  ~ClientPool() { mongoc_client_pool_destroy(pool_); }
  mongoc_client_pool_t* get() const { return pool_; }

 private:
  mongoc_client_pool_t* pool_;
  Observer observer_;  // outlives the pool's callbacks, which point at it
};

// Calls mongoc_init once and routes the driver's own log messages away from standard output.
void InitDriver();

// The error of a failed driver call. Code, code name and error labels come from the reply,
// since the driver's message lacks the code name.
Error storeError(const bson_error_t& error, const bson_t* reply = nullptr);

// Why an operation cannot start: an ended context or an unconnected manager; else empty.
Error cannotStart(const Context& ctx, const Handle& handle);
// Adds the context's transaction session, if any, to an operation's options.
Error withSession(const Context& ctx, bson_t* opts);

}  // namespace orvik::mongos
