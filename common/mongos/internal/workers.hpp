// Internal: the threads that run driver calls for callers that may leave them, and the futex
// waits that hand a call over and back at little cost.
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
void RunAside(std::function<void()> job);

}  // namespace orvik::mongos
