// Internal: where every collection-tool operation starts and how its driver errors end.
#pragma once

#include <cstdint>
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

// What the driver part of a collection operation is given: its context and its handles.
struct Driver {
  const Context& ctx;
  const Handle& handle;

  mongoc_collection_t* collection() const { return handle.collection(); }
  // The error of a failed driver call (FailedWithin).
  Error Failed(const bson_error_t& error, const bson_t* reply = nullptr) const {
    return FailedWithin(ctx, error, reply);
  }
};

// The driver part of a collection operation: a plain function of its own state (DriverPart).
template <class State>
using OperationPart = Error (*)(const Driver& driver, State& state);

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

  // Runs `part` on `state` within the context (RunCall), on the session's turn when the
  // operation joins a transaction, and returns the operation's error. The state comes back
  // with the part's result; a call its caller left keeps it, with the client, until it ends.
  template <CallState State>
  [[nodiscard]] Error Run(State& state, OperationPart<State> part) const;

  const Context& context() const { return ctx_; }
  // The handle, for what outlives the operation and keeps its client (a cursor).
  std::shared_ptr<Handle> SharedHandle() const { return handle_; }
  // For setting up driver objects on the caller's thread (a bulk operation), not for calls.
  mongoc_collection_t* collection() const { return handle_->collection(); }

 private:
  // The session's turn for one call of a transaction, or none outside one.
  Result<std::shared_ptr<const void>> turn() const;
  // A write outside a transaction: one inside takes effect with the commit alone.
  bool outcomeMatters() const { return serves_ == Serves::Writes && handle_->session() == nullptr; }

  Context ctx_;
  std::shared_ptr<Handle> handle_;  // shared with a worker that may outlive the caller
  Serves serves_;
};

template <CallState State>
Error Operation::Run(State& state, OperationPart<State> part) const {
  auto [turn, err] = this->turn();
  if (err) return err;
  // Declared so that they go in this order: the part's state, then the turn on the session's
  // client, then the client itself.
  struct Bound {
    std::shared_ptr<Handle> handle;
    std::shared_ptr<const void> turn;
    OperationPart<State> part;
    State state;
  };
  Bound bound{handle_, std::move(turn), part, std::move(state)};
  Error ran = RunCall<Bound>(ctx_, outcomeMatters(), bound, [](const Context& ctx, Bound& b) {
    return b.part(Driver{ctx, *b.handle}, b.state);
  });
  state = std::move(bound.state);
  return ran;
}

// A command given as a document of its own: what it sends and the store's reply.
struct Command {
  Bson command;
  Bson opts;
  Bson reply{};
};

// Reads every document of a cursor, or only the first, stopping when the context ends; each
// document goes to `each` only while the caller still waits (Lent). With `batchTimeout`, each
// step of the cursor (a batch fetched when the one before is used up) is bounded by it too.
Error Drain(const Context& ctx, mongoc_cursor_t* cursor, bool firstOnly, Lent<const DocFn> each,
            std::optional<std::chrono::milliseconds> batchTimeout = std::nullopt);

// Appends an optional option document; a value that cannot be encoded fails the operation
// instead of being left out of it.
Error AppendOptionDoc(bson_t* opts, const char* key, const std::optional<D>& doc);
// A find's options as the driver takes them: skip, limit, batch size, sort and projection.
Error AppendFindOptions(bson_t* opts, const FindOptions& o);

// A number of a reply or hello document; 0 when absent or not a number.
int64_t Int64Field(const bson_t* doc, const char* key);

}  // namespace orvik::mongos
