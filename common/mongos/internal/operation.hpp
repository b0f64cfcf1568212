// Internal: where every collection-tool operation starts and how its driver errors end.
#pragma once

#include <cstdint>
#include <optional>

#include "common/mongos/bson.hpp"
#include "common/mongos/context.hpp"
#include "common/mongos/doc_ref.hpp"
#include "common/mongos/internal/call_bounds.hpp"
#include "common/mongos/internal/errors.hpp"
#include "common/mongos/internal/handle.hpp"

namespace orvik::mongos {

// One operation on one collection: the client within the context's bounds (Manager::Database),
// the collection handle, the session it joins and the server-side time limit.
class Operation {
 public:
  // `handle` is the tool's collection handle for this context (MongoTool::collection).
  Operation(const Context& ctx, Handle handle) : ctx_(ctx), handle_(std::move(handle)), bound_(ctx) {}

  // Readies the options of the driver call: joins the transaction session, if any, and with
  // `serverTime` asks the server to give up by the deadline (maxTimeMS). Fails when the
  // operation cannot start (ended context, unconnected manager, no pooled client in time).
  [[nodiscard]] Error Begin(bson_t* opts, bool serverTime = false) const;
  mongoc_collection_t* collection() const { return handle_.collection(); }
  mongoc_client_t* client() const { return handle_.client(); }

  // The error of a failed driver call. A network failure after the context ended is the
  // context's own error, since the deadline cut it short.
  Error Failed(const bson_error_t& error, const bson_t* reply = nullptr) const;
  // Reads every document of a cursor, or only the first, stopping when the context ends.
  Error Drain(mongoc_cursor_t* cursor, bool firstOnly, const DocFn& each) const;

 private:
  const Context& ctx_;
  Handle handle_;
  BoundedCall bound_;  // the context bounds every socket wait of the operation's driver calls
};

// Appends an optional option document; a value that cannot be encoded fails the operation
// instead of being left out of it.
Error AppendOptionDoc(bson_t* opts, const char* key, const std::optional<D>& doc);

// A number of a reply or hello document; 0 when absent or not a number.
int64_t Int64Field(const bson_t* doc, const char* key);

}  // namespace orvik::mongos
