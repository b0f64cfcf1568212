#include "common/mongos/internal/workers.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace orvik::mongos {

namespace {

using Clock = std::chrono::steady_clock;

// How long a worker with nothing to do waits for another job before it ends.
constexpr auto kIdleWorker = std::chrono::seconds(10);
// How many times a worker that went idle looks for its next job before it sleeps: a caller that
// makes calls in a row hands the next one over in that time.
constexpr int kIdleSpins = 2000;
// Looking takes a processor that the caller and the rest of the machine need where there are no
// more than two: there a worker sleeps at once. (On two processors a bounded read by _id then
// costs 1.1-1.8x a plain one's processor time, against 1.5-2.4x when it looks, and from 16
// threads makes 1.5x the calls per second.)
int idleSpins() {
  static const int spins = std::thread::hardware_concurrency() > 2 ? kIdleSpins : 0;
  return spins;
}

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);

uint32_t* word(std::atomic<uint32_t>& atomic) { return reinterpret_cast<uint32_t*>(&atomic); }

// A hint to the processor that this thread spins, where the architecture has one.
inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield" ::: "memory");
#endif
}

// The process's end, as the layer's threads see it.
enum Phase : int { kRunning, kEnding, kEnded };
std::atomic<int> phase{kRunning};
// What exit waits for: waited jobs posted to workers and not yet done, and LayerWork threads.
std::atomic<int> busy{0};
// A worker, or a LayerWork thread: one whose waits the process's end cuts.
thread_local bool layerThread = false;

void atExit() {
  phase.store(kEnding);
  const auto until = Clock::now() + kExitWait;
  while (busy.load() > 0 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  phase.store(kEnded);
}

// One worker: its next job and whether one was posted.
struct Worker {
  static constexpr uint32_t kIdle = 0, kPosted = 1;
  std::atomic<uint32_t> state{kIdle};
  std::function<void()> job;
  bool unwaited = false;  // the job's, not counted as busy
};

// The idle workers, the last one to go idle at the back. Never destroyed: a worker may still
// use it while the process ends.
struct Workers {
  std::mutex mutex;
  std::vector<Worker*> idle;

  std::atomic<int> spinning{0};

  // Waits for a job posted to `self`; false when none came for kIdleWorker and the worker ends.
  bool await(Worker& self) {
    // One worker at a time looks for its next job before it sleeps: more would take the
    // processors that the callers and the store need when many calls run at once.
    if (spinning.fetch_add(1, std::memory_order_relaxed) == 0) {
      const int spins = idleSpins();
      for (int i = 0; i < spins && self.state.load(std::memory_order_acquire) != Worker::kPosted; ++i) {
        spinPause();
      }
    }
    spinning.fetch_sub(1, std::memory_order_relaxed);
    const auto until = Clock::now() + kIdleWorker;
    for (;;) {
      if (self.state.load(std::memory_order_acquire) == Worker::kPosted) return true;
      const auto now = Clock::now();
      if (now >= until) {
        std::lock_guard lock(mutex);
        auto at = std::find(idle.begin(), idle.end(), &self);
        // Not listed any more: a job is on its way.
        if (at == idle.end()) {
          continue;
        }
        idle.erase(at);
        return false;
      }
      FutexWait(self.state, Worker::kIdle, until - now);
    }
  }

  void serve(Worker* self) {
    for (;;) {
      std::function<void()> job = std::move(self->job);
      self->job = nullptr;
      const bool unwaited = self->unwaited;
      self->state.store(Worker::kIdle, std::memory_order_relaxed);
      job();
      job = nullptr;
      // A waited job was counted as busy from its posting (RunAside) on.
      if (!unwaited) busy.fetch_sub(1);
      {
        std::lock_guard lock(mutex);
        idle.push_back(self);
      }
      if (!await(*self)) break;
    }
    delete self;
  }
};

Workers& workers() {
  static Workers* all = new Workers;
  return *all;
}

// The worker that ran this thread's last job: taken again when idle, so that a caller's calls
// keep to one thread and its allocator arena, as they would on the caller's own thread.
thread_local Worker* lastWorker = nullptr;

}  // namespace

void FutexWait(std::atomic<uint32_t>& atomic, uint32_t expected, std::optional<Clock::duration> within) {
  timespec relative{};
  if (within) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::max(*within, Clock::duration::zero()));
    relative.tv_sec = static_cast<time_t>(ns.count() / 1000000000);
    relative.tv_nsec = static_cast<long>(ns.count() % 1000000000);
  }
  ::syscall(SYS_futex, word(atomic), FUTEX_WAIT_PRIVATE, expected, within ? &relative : nullptr, nullptr, 0);
}

void FutexWake(std::atomic<uint32_t>& atomic) {
  ::syscall(SYS_futex, word(atomic), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

LayerWork::LayerWork() : previous_(std::exchange(layerThread, true)) { busy.fetch_add(1); }

LayerWork::~LayerWork() {
  busy.fetch_sub(1);
  layerThread = previous_;
}

void WatchProcessEnd() {
  static const bool watched = (std::atexit(atExit), true);
  (void)watched;
}

bool ProcessEnded() { return phase.load() != kRunning; }

bool ProcessEnding() {
  if (!layerThread || phase.load(std::memory_order_relaxed) == kRunning) return false;
  // What the remaining exit handlers tear down must not be touched again: this thread waits
  // for the process to end.
  while (phase.load() == kEnded) ::pause();
  return true;
}

bool RunAside(std::function<void()> job, bool unwaited) {
  // Counted as busy before the process's end is looked at, so that exit either waits for the
  // job or sees it refused.
  const int counted = unwaited ? 0 : 1;
  busy.fetch_add(counted);
  if (ProcessEnded()) {
    busy.fetch_sub(counted);
    return false;
  }
  Workers& all = workers();
  Worker* worker = nullptr;
  {
    std::lock_guard lock(all.mutex);
    auto at = std::find(all.idle.begin(), all.idle.end(), lastWorker);
    if (at == all.idle.end() && !all.idle.empty()) at = all.idle.end() - 1;
    if (at != all.idle.end()) {
      worker = *at;
      all.idle.erase(at);
    }
  }
  if (worker == nullptr) {
    worker = new Worker;
    worker->job = std::move(job);
    worker->unwaited = unwaited;
    lastWorker = worker;
    std::thread([&all, worker] {
      layerThread = true;
      all.serve(worker);
    }).detach();
    return true;
  }
  lastWorker = worker;
  worker->job = std::move(job);
  worker->unwaited = unwaited;
  worker->state.store(Worker::kPosted, std::memory_order_release);
  FutexWake(worker->state);
  return true;
}

}  // namespace orvik::mongos
