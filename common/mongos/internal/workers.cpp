#include "common/mongos/internal/workers.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

namespace orvik::mongos {

namespace {

using Clock = std::chrono::steady_clock;

// How long a worker with nothing to do waits for another job before it ends.
constexpr auto kIdleWorker = std::chrono::seconds(10);
// How many times a worker that went idle looks for its next job before it sleeps: a caller that
// makes calls in a row hands the next one over in that time.
constexpr int kIdleSpins = 2000;

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
              std::atomic<uint32_t>::is_always_lock_free);

uint32_t* word(std::atomic<uint32_t>& atomic) { return reinterpret_cast<uint32_t*>(&atomic); }

// One worker: its next job and whether one was posted.
struct Worker {
  static constexpr uint32_t kIdle = 0, kPosted = 1;
  std::atomic<uint32_t> state{kIdle};
  std::function<void()> job;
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
      for (int i = 0; i < kIdleSpins && self.state.load(std::memory_order_acquire) != Worker::kPosted; ++i) {
        __builtin_ia32_pause();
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
      self->state.store(Worker::kIdle, std::memory_order_relaxed);
      job();
      job = nullptr;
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

void RunAside(std::function<void()> job) {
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
    lastWorker = worker;
    std::thread([&all, worker] { all.serve(worker); }).detach();
    return;
  }
  lastWorker = worker;
  worker->job = std::move(job);
  worker->state.store(Worker::kPosted, std::memory_order_release);
  FutexWake(worker->state);
}

}  // namespace orvik::mongos
