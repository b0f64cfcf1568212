// Internal: the context whose deadline and cancellation bound the driver's waits on this thread,
// the one rule for how long any wait of the store layer may last, and driver calls that their
// caller leaves when its context ends.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "common/mongos/context.hpp"
#include "common/mongos/internal/workers.hpp"

namespace orvik::mongos {

// What the caller of a driver call shares with the thread that runs it for the caller
// (RunWithin): whether the caller still waits, and whether the call has sent bytes.
class CallGate {
 public:
  // Runs `fn` if the caller still waits, holding the caller back until `fn` returns; false when
  // the caller has gone. What `fn` touches of the caller's may live on the caller's stack.
  template <class Fn>
  bool WhileWaited(Fn&& fn) {
    std::lock_guard lock(callerMutex_);
    if (abandoned_) return false;
    fn();
    return true;
  }
  // The caller goes: once this returns, no WhileWaited runs its function again.
  void Abandon();
  // Bytes of a command went out; Concluded: the store answered it. A call left in between may
  // have been applied.
  void MarkSent() { sent_.store(true, std::memory_order_relaxed); }
  void Concluded() { sent_.store(false, std::memory_order_relaxed); }
  bool sent() const { return sent_.load(std::memory_order_relaxed); }

  void Finish();
  // After Abandon: true when the call has finished after all; else it is counted in LeftCalls
  // until it does.
  bool FinishedOrLeft();
  // Waits for Finish within the context; false when the context ended first.
  bool WaitFinished(const Context& ctx);

 private:
  static constexpr uint32_t kDone = 1, kLeft = 2;

  std::mutex callerMutex_;
  bool abandoned_ = false;
  std::atomic<bool> sent_{false};
  std::atomic<uint32_t> state_{0};  // kDone and kLeft; the caller sleeps on it (a futex)
};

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

// Runs `body`, the driver part of one call, within the context. A context with neither deadline
// nor cancellation runs it on this thread, exactly as the driver would. Otherwise it runs on a
// worker while the caller waits, so that the waits the driver keeps inside itself (server
// selection, its retries) hold the caller no longer than the context: when the context ends
// first, the caller returns its error and the worker finishes the call alone, with every byte
// it would still send refused. `body` must own what it touches, or touch the caller's state only
// through the current gate's WhileWaited. A `write` whose bytes were sent when the caller left
// says that its outcome is unknown. `sent`, if given, tells whether the call sent any bytes.
Error RunWithin(const Context& ctx, bool write, std::function<void()> body, bool* sent = nullptr);

// The context's error for a write that its end cut short after it was sent: its outcome is
// unknown.
Error OutcomeUnknown(const Error& ended);

// How many calls RunWithin's callers left are still running on their workers: a process should
// not run its exit handlers under them.
int LeftCalls();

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
