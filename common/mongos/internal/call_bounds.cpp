/*
 * Keeps, per thread, the context and gate that bound the current driver call, and turns a context
 * into wait limits. BoundedCall swaps both pointers in and puts the earlier ones back, so scopes
 * must end in reverse order on the thread that opened them. WaitWithin restates WaitEnd's time
 * point as milliseconds.
 */
#include "common/mongos/internal/call_bounds.hpp"

#include <algorithm>
#include <climits>

namespace orvik::mongos {

namespace {

thread_local const Context* currentCtx = nullptr;
thread_local CallGate* currentGate = nullptr;
thread_local bool commandRunning = false;
using Clock = Context::Clock;

}  // namespace

BoundedCall::BoundedCall(const Context& ctx, CallGate* gate)
    : previousCtx_(currentCtx), previousGate_(currentGate) {
  // Null for an unbounded context, which thus also hides an outer scope's bounds. Only the address
  // is kept: the context must outlive the scope.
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
  // With 300 ms of the driver's time-out left, a deadline 10 ms away gives 10; a merely
  // cancellable context gives 25.
  const auto end = WaitEnd(ctx, own);
  if (end == Clock::time_point::max()) return INT32_MAX;
  // Rounded up, so that a wait of the time left ends at the limit, not a fraction before it.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
  return static_cast<int32_t>(std::clamp<int64_t>(left, 0, INT32_MAX));
}

}  // namespace orvik::mongos
