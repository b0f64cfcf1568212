// Internal: the threads that run driver calls for callers that may leave them, the futex waits
// that hand a call over and back at little cost, and what those threads do when the process
// ends under them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace orvik::mongos {

// Sleeps while `word` holds `expected`, at most `within` (none: no limit); may wake early.
void FutexWait(std::atomic<uint32_t>& word, uint32_t expected,
               std::optional<std::chrono::steady_clock::duration> within = std::nullopt);
// Wakes every thread that sleeps on `word`.
void FutexWake(std::atomic<uint32_t>& word);

// Runs `job` on a thread of a process-wide set of workers: the one that ran the calling
// thread's last job when it is idle, else the one that went idle last, or a new one when none
// is idle. A worker that went idle waits a moment for its next job before it
// sleeps, so that calls in a row cost no wake-up; one that stays idle for ten seconds ends.
// False, with `job` dropped on this thread, once the process has begun to end. Exit waits for
// the job (LayerWork) unless it is `unwaited`: one that only waits inside the driver, sending
// nothing, such as a server selection.
[[nodiscard]] bool RunAside(std::function<void()> job, bool unwaited = false);

// While it lives, the calling thread is one of the layer's own that works in the driver for
// nobody waiting (a pool that closes), and is counted as such at exit. Workers are such
// threads for their whole life, their waited jobs counted from RunAside on.
class LayerWork {
 public:
  LayerWork();
  LayerWork(const LayerWork&) = delete;
  LayerWork& operator=(const LayerWork&) = delete;
  ~LayerWork();

 private:
  bool previous_;
};

// Installs, once, what the process's end does to the layer's threads: an exit handler that runs
// before those of the driver and OpenSSL (which tear down what a connection uses), since it is
// registered after them. From then on no job is handed to a worker, and every socket wait and
// new connection of a LayerWork thread ends at once (ProcessEnding); the handler waits, at most
// kExitWait, for those threads to leave the driver. One that comes back to the layer after
// that stops there for good: the process ends around it.
void WatchProcessEnd();
inline constexpr std::chrono::milliseconds kExitWait{1000};

// True on a LayerWork thread once the process has begun to end: its wait ends now. On such a
// thread, once kExitWait has passed, it does not return.
bool ProcessEnding();
// True once the process has begun to end, on any thread.
bool ProcessEnded();

}  // namespace orvik::mongos
