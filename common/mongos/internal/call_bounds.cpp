#include "common/mongos/internal/call_bounds.hpp"

#include <algorithm>
#include <climits>
#include <deque>
#include <thread>

namespace orvik::mongos {

namespace {

thread_local const Context* currentCtx = nullptr;
thread_local CallGate* currentGate = nullptr;
thread_local bool commandRunning = false;
using Clock = Context::Clock;

// How long a worker with nothing to do waits for another job before it ends.
constexpr auto kIdleWorker = std::chrono::seconds(10);

// The workers of RunAside. Never destroyed: a worker may still wait on it while the process
// ends.
struct Workers {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  int idle = 0;

  void serve() {
    std::unique_lock lock(mutex);
    for (;;) {
      ++idle;
      const bool woken = wake.wait_for(lock, kIdleWorker, [this] { return !jobs.empty(); });
      --idle;
      if (!woken) return;
      std::function<void()> job = std::move(jobs.front());
      jobs.pop_front();
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
    }
  }
};

Workers& workers() {
  static Workers* all = new Workers;
  return *all;
}

std::atomic<int> leftCalls{0};

}  // namespace

void CallGate::Abandon() {
  std::lock_guard lock(callerMutex_);
  abandoned_ = true;
}

void CallGate::Finish() {
  {
    std::lock_guard lock(stateMutex_);
    done_ = true;
    if (left_) --leftCalls;
  }
  finished_.notify_all();
}

bool CallGate::FinishedOrLeft() {
  std::lock_guard lock(stateMutex_);
  if (done_) return true;
  left_ = true;
  ++leftCalls;
  return false;
}

bool CallGate::WaitFinished(const Context& ctx) {
  std::unique_lock lock(stateMutex_);
  while (!done_) {
    if (ctx.Err()) return false;
    finished_.wait_until(lock, WaitEnd(ctx, std::nullopt));
  }
  return true;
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

void RunAside(std::function<void()> job) {
  Workers& all = workers();
  bool spawn = false;
  {
    std::lock_guard lock(all.mutex);
    all.jobs.push_back(std::move(job));
    // Every idle worker may already have been woken for an earlier job.
    spawn = all.idle < static_cast<int>(all.jobs.size());
  }
  if (spawn) {
    std::thread([&all] { all.serve(); }).detach();
  } else {
    all.wake.notify_one();
  }
}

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
