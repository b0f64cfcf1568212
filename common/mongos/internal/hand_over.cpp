#include "common/mongos/internal/hand_over.hpp"

#include <memory>
#include <optional>

#include "common/mongos/internal/call_bounds.hpp"
#include "common/mongos/internal/workers.hpp"

namespace orvik::mongos {

using Clock = Context::Clock;

namespace {

std::atomic<int> leftCalls{0};

// How long a caller whose context ended waits for a driver part that has read its reply and
// only has its own work left (decoding, giving the client back): the reply is then the call's
// result rather than a write of unknown outcome.
constexpr auto kReplyGrace = std::chrono::milliseconds(5);

}  // namespace

// The caller's and the worker's sides of the gate, apart from what driver callbacks may call.
struct HandOverAccess {
  // A reply read and no command waiting for one: the worker is on its way back.
  static bool replyInHand(uint32_t state) {
    return (state & CallGate::kDone) == 0 && (state & CallGate::kAnswered) != 0 &&
           (state & CallGate::kAwaiting) == 0;
  }
  static uint32_t state(const CallGate& gate) { return gate.state_.load(std::memory_order_acquire); }

  static void finish(CallGate& gate) {
    const uint32_t before = gate.state_.fetch_or(CallGate::kDone, std::memory_order_acq_rel);
    if ((before & CallGate::kLeft) != 0) --leftCalls;
    FutexWake(gate.state_);
  }

  // Waits until the driver part returned or the context ended; the state seen last.
  static uint32_t waitFinished(CallGate& gate, const Context& ctx) {
    for (;;) {
      const uint32_t seen = gate.state_.load(std::memory_order_acquire);
      if ((seen & CallGate::kDone) != 0 || ctx.Err()) return seen;
      const auto end = WaitEnd(ctx, std::nullopt);
      FutexWait(gate.state_, seen,
                end == Clock::time_point::max() ? std::nullopt : std::optional(end - Clock::now()));
    }
  }

  // Within kReplyGrace, waits while the worker holds a reply and sends nothing more.
  static uint32_t waitForReplyInHand(CallGate& gate) {
    const auto until = Clock::now() + kReplyGrace;
    for (;;) {
      const uint32_t seen = gate.state_.load(std::memory_order_acquire);
      if (!replyInHand(seen)) return seen;
      const auto now = Clock::now();
      if (now >= until) return seen;
      // The worker wakes the caller when it finishes; a new command is seen at the latest here.
      FutexWait(gate.state_, seen, std::min<Clock::duration>(until - now, std::chrono::milliseconds(1)));
    }
  }

  // The caller goes: no WhileWaited runs its function after this. The state the call had then.
  static uint32_t leave(CallGate& gate) {
    gate.leftAt_.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
    ++leftCalls;
    uint32_t before = 0;
    {
      std::lock_guard lock(gate.callerMutex_);
      before = gate.state_.fetch_or(CallGate::kLeft, std::memory_order_acq_rel);
    }
    if ((before & CallGate::kDone) != 0) --leftCalls;
    return before;
  }

  static bool done(uint32_t state) { return (state & CallGate::kDone) != 0; }
  static bool unresolved(uint32_t state) { return (state & (CallGate::kAwaiting | CallGate::kApplied)) != 0; }
};

void CallGate::update(uint32_t set, uint32_t clear) {
  uint32_t seen = state_.load(std::memory_order_relaxed);
  while (!state_.compare_exchange_weak(seen, (seen & ~clear) | set, std::memory_order_acq_rel)) {
  }
}

void CallGate::Sent() {
  if ((state_.load(std::memory_order_relaxed) & kAwaiting) == 0) update(kAwaiting, 0);
}

void CallGate::Replied(bool applied) { update(kAnswered | (applied ? kApplied : 0), kAwaiting); }

HandOver RunWithin(const Context& ctx, std::function<void()> body) {
  if (!ctx.Deadline() && !ctx.Cancellable()) {
    body();
    return {};
  }
  if (Error ended = ctx.Err()) return {.left = std::move(ended)};
  auto gate = std::make_shared<CallGate>();
  const bool handed = RunAside([gate, ctx, body = std::move(body)]() mutable {
    {
      BoundedCall bound(ctx, gate.get());
      body();
      // What the call owned goes within its bounds too: a client back to its pool, a session
      // ended.
      body = nullptr;
    }
    HandOverAccess::finish(*gate);
  });
  if (!handed) return {.left = Error::Message("the process is ending: no store call starts any more")};
  uint32_t seen = HandOverAccess::waitFinished(*gate, ctx);
  if (HandOverAccess::replyInHand(seen)) {
    seen = HandOverAccess::waitForReplyInHand(*gate);
  }
  if (!HandOverAccess::done(seen)) {
    seen = HandOverAccess::leave(*gate);
    if (!HandOverAccess::done(seen))
      return {.left = ctx.Err(), .unresolved = HandOverAccess::unresolved(seen)};
  }
  // The driver part's own writes happened before its finish: what it did is all seen now.
  seen = HandOverAccess::state(*gate);
  return {.left = {}, .unresolved = HandOverAccess::unresolved(seen)};
}

Error CallError(const HandOver& handOver, bool write, Error err) {
  if (handOver.left) err = handOver.left;
  if (write && handOver.unresolved && err.IsContextEnded()) return err.WithUnknownOutcome();
  return err;
}

int LeftCalls() { return leftCalls.load(); }

}  // namespace orvik::mongos
