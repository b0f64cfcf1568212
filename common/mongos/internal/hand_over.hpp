// Internal: how a call with a deadline or a cancellation is handed to a worker, waited for and
// left at its context's end, and how its outcome is told. Every driver call of the layer goes
// through RunCall, which hands it over with RunWithin and ends it through CallError.
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "common/mongos/context.hpp"
#include "common/mongos/error.hpp"
#include "common/mongos/internal/call_bounds.hpp"

namespace orvik::mongos {

// What the caller of a driver call shares with the worker that runs it: whether the caller
// still waits, and what the call's commands have done so far. One state word tells both, so
// that the caller's leaving and the worker's progress are ordered: the caller leaves knowing
// exactly what had happened by then.
class CallGate {
 public:
  // Runs `fn` if the caller still waits, holding the caller back until `fn` returns; false when
  // the caller has gone. What `fn` touches of the caller's may live on the caller's stack.
  template <class Fn>
  bool WhileWaited(Fn&& fn) {
    std::lock_guard lock(callerMutex_);
    if (Abandoned()) return false;
    fn();
    return true;
  }
  // True once the caller has gone: nothing the call does can reach it any more.
  bool Abandoned() const { return (state_.load(std::memory_order_acquire) & kLeft) != 0; }
  // When the caller went, on the context's clock; only meaningful once Abandoned().
  Context::Clock::time_point LeftAt() const {
    return Context::Clock::time_point(Context::Clock::duration(leftAt_.load(std::memory_order_acquire)));
  }

  // Bytes of a command went out; its reply has not been read yet.
  void Sent();
  // A command's reply was read. `applied`: the store acted on it (a write that succeeded, or
  // one whose only failure is its write concern).
  void Replied(bool applied);

 private:
  friend struct HandOverAccess;
  static constexpr uint32_t kDone = 1;      // the driver part returned
  static constexpr uint32_t kLeft = 2;      // the caller went without waiting for it
  static constexpr uint32_t kAwaiting = 4;  // a command was sent and its reply not yet read
  static constexpr uint32_t kAnswered = 8;  // some reply was read
  static constexpr uint32_t kApplied = 16;  // a reply told that the store acted on a command

  void update(uint32_t set, uint32_t clear);

  std::mutex callerMutex_;  // held while a WhileWaited function runs, and while the caller leaves
  std::atomic<Context::Clock::rep> leftAt_{0};
  std::atomic<uint32_t> state_{0};  // the bits above; the caller sleeps on it (a futex)
};

// How a bounded call ended for its caller.
struct HandOver {
  // Why the caller went without the driver part's result: its context ended first (the
  // context's error), or the process is ending. Empty when the driver part returned in time.
  Error left;
  // When the call ended for the caller: a command had been sent whose reply was not read, or a
  // reply had told that the store acted. For a write cut by its context, its outcome is then
  // unknown.
  bool unresolved = false;
};

// Runs `body`, the driver part of one call, within the context. A context with neither deadline
// nor cancellation runs it on this thread, exactly as the driver would. Otherwise it runs on a
// worker while the caller waits, so that the waits the driver keeps inside itself (server
// selection, its retries) hold the caller no longer than the context: when the context ends
// first, the caller returns and the worker finishes the call alone, with every byte it would
// still send refused. A reply already read when the context ends is still waited for, briefly,
// so that it becomes the call's result. `body` owns what it touches (it is moved to the worker),
// or reaches the caller's state only through the current gate's WhileWaited.
HandOver RunWithin(const Context& ctx, std::function<void()> body);

// The error a bounded call returns: the context's own when its caller left, else `err`, the
// driver part's (empty on success). A `write` that its context's end cut after it was sent, or
// after the store acted on it, says that its outcome is unknown.
Error CallError(const HandOver& handOver, bool write, Error err);

// How many calls RunWithin's callers left are still running on their workers.
int LeftCalls();

// Something of the caller's that a driver part may use only while its caller waits for it: on
// the caller's own thread, or under the call's gate on a worker. It is the one way a driver
// part reaches what its caller owns; it holds no more than the address.
template <class T>
class Lent {
 public:
  explicit Lent(T& lent) : lent_(&lent) {}
  // Calls fn(lent) if the caller still waits; false, without calling it, once it has gone.
  template <class Fn>
  bool Use(Fn&& fn) const {
    CallGate* gate = BoundedCall::CurrentGate();
    if (gate == nullptr) {
      std::forward<Fn>(fn)(*lent_);
      return true;
    }
    return gate->WhileWaited([&] { std::forward<Fn>(fn)(*lent_); });
  }

 private:
  T* lent_;
};

// The driver part of a call: a plain function, which cannot borrow anything of its caller (a
// lambda that captures does not convert to it). It touches its own state alone, and what its
// caller lends it through Lent; its error is the driver's (FailedWithin), empty on success.
template <class State>
using DriverPart = Error (*)(const Context& ctx, State& state);

// A call's state: an object of its own, never a pointer or a reference to the caller's.
template <class State>
concept CallState = std::is_object_v<State> && !std::is_pointer_v<State> && std::movable<State>;

// Runs `part` on `state` within the context, and returns the call's error (CallError). Without
// deadline or cancellation the part runs here, on the caller's state. Otherwise the state moves
// to a worker with the part (RunWithin) and comes back with its result; a caller that left it
// gets the context's error instead and its `state` stays as the move left it, while the worker
// keeps the state until the part has returned. `write`: a write outside a transaction, whose
// outcome is unknown when its bytes went out and its caller left.
template <CallState State>
Error RunCall(const Context& ctx, bool write, State& state, DriverPart<State> part) {
  if (!ctx.Deadline() && !ctx.Cancellable()) return part(ctx, state);
  struct Held {
    State state;
    Error err{};
  };
  auto held = std::make_shared<Held>(Held{std::move(state)});
  const HandOver handOver = RunWithin(ctx, [held, part, ctx] { held->err = part(ctx, held->state); });
  if (handOver.left) return CallError(handOver, write, {});
  state = std::move(held->state);
  return CallError(handOver, write, std::move(held->err));
}

}  // namespace orvik::mongos
