// Internal: where every collection-tool operation starts and how its driver errors end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "common/mongos/bson.hpp"
#include "common/mongos/context.hpp"
#include "common/mongos/doc_ref.hpp"
#include "common/mongos/internal/call_bounds.hpp"
#include "common/mongos/internal/errors.hpp"
#include "common/mongos/internal/hand_over.hpp"
#include "common/mongos/internal/handle.hpp"
#include "common/mongos/options.hpp"

namespace orvik::mongos {

// What an operation needs of the server it goes to, and so what its client waits for.
enum class Serves {
  Reads,    // a server the string's read preference can read
  Primary,  // a writable server, for a command that only a primary runs (listCollections)
  Writes,   // a writable server, for a write: its outcome may be unknown when its caller leaves
};

// One operation on one collection: the client within the context's bounds (Manager::Database),
// the collection handle, the session it joins and the server-side time limit.
class Operation {
 public:
  // `handle` is the tool's collection handle for this context (MongoTool::collection).
  Operation(const Context& ctx, Handle handle, Serves serves = Serves::Reads)
      : ctx_(ctx), handle_(std::make_shared<Handle>(std::move(handle))), serves_(serves) {}

  // Readies the options of the driver call: joins the transaction session, if any, and with
  // `serverTime` asks the server to give up by the deadline (maxTimeMS). Fails when the
  // operation cannot start (ended context, unconnected manager, no pooled client in time).
  [[nodiscard]] Error Begin(bson_t* opts, bool serverTime = false) const;

  // Runs the driver part of the operation within the context (RunWithin): `body` gets the
  // handles and must own, or share, the rest of what it touches.
  [[nodiscard]] Error Run(std::function<void(const Handle&)> body) const;
  // True when Run hands its body to a worker, so that what it reads of the caller's must be
  // copied first.
  bool Detached() const { return ctx_.Deadline() || ctx_.Cancellable(); }

  // The error of a failed driver call. A network failure after the context ended is the
  // context's own error, since the deadline cut it short; for a write it sent, one of unknown
  // outcome (CallError).
  Error Failed(const bson_error_t& error, const bson_t* reply = nullptr) const;
  const Context& context() const { return ctx_; }
  // The handle, for what outlives the operation and keeps its client (a cursor).
  std::shared_ptr<Handle> SharedHandle() const { return handle_; }
  // For setting up driver objects on the caller's thread (a bulk operation), not for calls.
  mongoc_collection_t* collection() const { return handle_->collection(); }

 private:
  Context ctx_;
  std::shared_ptr<Handle> handle_;  // shared with a worker that may outlive the caller
  // A write outside a transaction: one inside takes effect with the commit alone.
  bool outcomeMatters() const { return serves_ == Serves::Writes && handle_->session() == nullptr; }

  Serves serves_;
  mutable HandOver handOver_;  // how the last Run ended
};

// What a driver call that answers with a reply document gives back.
struct Outcome {
  Bson reply;
  bson_error_t error{};
  bool ok = false;
};

// Reads every document of a cursor, or only the first, stopping when the context ends. On a
// worker, each document goes to `each` only while the caller still waits. With `batchTimeout`,
// each step of the cursor (a batch fetched when the one before is used up) is bounded by it too.
Error Drain(const Context& ctx, mongoc_cursor_t* cursor, bool firstOnly, const DocFn& each,
            std::optional<std::chrono::milliseconds> batchTimeout = std::nullopt);

// Appends an optional option document; a value that cannot be encoded fails the operation
// instead of being left out of it.
Error AppendOptionDoc(bson_t* opts, const char* key, const std::optional<D>& doc);
// A find's options as the driver takes them: skip, limit, batch size, sort and projection.
Error AppendFindOptions(bson_t* opts, const FindOptions& o);

// A number of a reply or hello document; 0 when absent or not a number.
int64_t Int64Field(const bson_t* doc, const char* key);

}  // namespace orvik::mongos
