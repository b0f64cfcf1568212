// Internal: the context whose deadline and cancellation bound the driver's waits on this thread,
// and the one rule for how long any wait of the store layer may last.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "common/mongos/context.hpp"

namespace orvik::mongos {

class CallGate;

// While it lives, every socket wait the driver makes on this thread for an application
// connection (connecting, reading, writing, polling) ends when `ctx` ends, and no byte is sent
// once the caller of the call (`gate`, if any) has gone. Scopes nest; the innermost one holds.
// A context with neither deadline nor cancellation leaves the driver's own time-outs alone.
class BoundedCall {
 public:
  explicit BoundedCall(const Context& ctx, CallGate* gate = nullptr);
  BoundedCall(const BoundedCall&) = delete;
  BoundedCall& operator=(const BoundedCall&) = delete;
  ~BoundedCall();

  // The bounding context of this thread's current driver call, or null when it has none.
  static const Context* Current();
  // The gate of this thread's current driver call, or null when its caller runs it itself.
  static CallGate* CurrentGate();

 private:
  const Context* previousCtx_;
  CallGate* previousGate_;
};

// Marks, on the calling thread, the time between the driver's command-started event and its
// command-succeeded or -failed event: bytes sent then belong to a monitored command, not to a
// connection's handshake.
class CommandScope {
 public:
  static void Started();
  static void Ended();
  static bool Running();
};

// The slice a cancellable wait is cut into, so that a cancellation is seen within it.
inline constexpr std::chrono::milliseconds kCancelSlice{25};

// When the next wait may end at the latest: at `own` (the waiter's own limit, if any), the
// context's deadline or, for a context that can be cancelled, one slice from now, whichever
// comes first. Every wait of the layer is cut by this rule; a waiter that wakes at the returned
// time checks the context and its own limit and waits again if neither has ended.
Context::Clock::time_point WaitEnd(const Context& ctx, std::optional<Context::Clock::time_point> own);

// The same rule in the driver's terms: how many milliseconds the next socket wait may last,
// given the driver's own time-out `timeoutMs` (negative: none; 0: do not block) that began at
// `start`. 0 once the context or the driver's time-out has ended.
int32_t WaitWithin(const Context& ctx, int32_t timeoutMs,
                   Context::Clock::time_point start = Context::Clock::now());

}  // namespace orvik::mongos
