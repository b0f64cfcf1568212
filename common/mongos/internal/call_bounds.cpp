#include "common/mongos/internal/call_bounds.hpp"

#include <algorithm>
#include <climits>

namespace orvik::mongos {

namespace {

thread_local const Context* currentCtx = nullptr;
thread_local CallGate* currentGate = nullptr;
thread_local bool commandRunning = false;
using Clock = Context::Clock;

std::atomic<int> leftCalls{0};

}  // namespace

void CallGate::Abandon() {
  std::lock_guard lock(callerMutex_);
  abandoned_ = true;
}

void CallGate::Finish() {
  const uint32_t before = state_.fetch_or(kDone, std::memory_order_acq_rel);
  if ((before & kLeft) != 0) --leftCalls;
  FutexWake(state_);
}

bool CallGate::FinishedOrLeft() {
  ++leftCalls;
  const uint32_t before = state_.fetch_or(kLeft, std::memory_order_acq_rel);
  if ((before & kDone) == 0) return false;
  --leftCalls;
  return true;
}

bool CallGate::WaitFinished(const Context& ctx) {
  for (;;) {
    const uint32_t seen = state_.load(std::memory_order_acquire);
    if ((seen & kDone) != 0) return true;
    if (ctx.Err()) return false;
    const auto end = WaitEnd(ctx, std::nullopt);
    FutexWait(state_, seen,
              end == Clock::time_point::max() ? std::nullopt : std::optional(end - Clock::now()));
  }
}

BoundedCall::BoundedCall(const Context& ctx, CallGate* gate)
    : previousCtx_(currentCtx), previousGate_(currentGate) {
  currentCtx = ctx.Deadline() || ctx.Cancellable() ? &ctx : nullptr;
  currentGate = gate;
}

BoundedCall::~BoundedCall() {
  currentCtx = previousCtx_;
  currentGate = previousGate_;
}

const Context* BoundedCall::Current() { return currentCtx; }

void CommandScope::Started() { commandRunning = true; }
void CommandScope::Ended() { commandRunning = false; }
bool CommandScope::Running() { return commandRunning; }

CallGate* BoundedCall::CurrentGate() { return currentGate; }

Error OutcomeUnknown(const Error& ended) {
  return ended.Reworded(ended.message() +
                        ": the write was sent and no reply came, so whether the store applied it is unknown");
}

Error RunWithin(const Context& ctx, bool write, std::function<void()> body, bool* sent) {
  if (!ctx.Deadline() && !ctx.Cancellable()) {
    body();
    return {};
  }
  if (Error ended = ctx.Err()) return ended;
  auto gate = std::make_shared<CallGate>();
  RunAside([gate, ctx, body = std::move(body)]() mutable {
    {
      BoundedCall bound(ctx, gate.get());
      body();
      // What the call owned goes within its bounds too: a client back to its pool, a session
      // ended.
      body = nullptr;
    }
    gate->Finish();
  });
  const bool finished = gate->WaitFinished(ctx) || (gate->Abandon(), gate->FinishedOrLeft());
  if (sent != nullptr) *sent = gate->sent();
  if (finished) return {};
  Error ended = ctx.Err();
  return write && gate->sent() ? OutcomeUnknown(ended) : ended;
}

int LeftCalls() { return leftCalls.load(); }

Clock::time_point WaitEnd(const Context& ctx, std::optional<Clock::time_point> own) {
  auto end = own.value_or(Clock::time_point::max());
  if (auto deadline = ctx.Deadline()) end = std::min(end, *deadline);
  if (ctx.Cancellable()) end = std::min(end, Clock::now() + kCancelSlice);
  return end;
}

int32_t WaitWithin(const Context& ctx, int32_t timeoutMs, Clock::time_point start) {
  if (ctx.Err() || timeoutMs == 0) return 0;
  std::optional<Clock::time_point> own;
  if (timeoutMs > 0) own = start + std::chrono::milliseconds(timeoutMs);
  const auto end = WaitEnd(ctx, own);
  if (end == Clock::time_point::max()) return INT32_MAX;
  // Rounded up, so that a wait of the time left ends at the limit, not a fraction before it.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
  return static_cast<int32_t>(std::clamp<int64_t>(left, 0, INT32_MAX));
}

}  // namespace orvik::mongos
