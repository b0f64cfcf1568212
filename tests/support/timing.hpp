// What the tests of bounded calls share: a stopwatch, and a scope that keeps the layer's log
// lines out of a test's output.
#pragma once

#include <chrono>
#include <future>
#include <string_view>
#include <thread>

#include "common/log/log.hpp"
#include "common/mongos/context.hpp"

#if defined(__SANITIZE_THREAD__)
#define ORVIK_TESTS_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVIK_TESTS_UNDER_TSAN 1
#endif
#endif

namespace orvik::testing {

// How many times a bound on a call's lateness is widened. The thread sanitizer slows every
// thread several times over and now and then stalls one for a quarter of a second; its build runs
// the suite for races, and the other builds hold the bounds as they stand.
#ifdef ORVIK_TESTS_UNDER_TSAN
inline constexpr double kLatenessSlack = 5;
#else
inline constexpr double kLatenessSlack = 1;
#endif

// Seconds that `fn` took.
template <class Fn>
double secondsOf(Fn&& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Cancels `ctx` after `after`, on a thread of its own; the future holds the moment it did. A
// call's lateness counts from that moment: a loaded machine may wake the thread late.
inline std::future<std::chrono::steady_clock::time_point> cancelAfter(
    mongos::Context ctx, std::chrono::steady_clock::duration after) {
  return std::async(std::launch::async, [ctx = std::move(ctx), after] {
    std::this_thread::sleep_for(after);
    const auto now = std::chrono::steady_clock::now();
    ctx.Cancel();
    return now;
  });
}

// Keeps the layer's log lines out of the test's output while it lives.
class Quiet {
 public:
  Quiet() : previous_(log::BaseLog().SetSink([](std::string_view) {})) {}
  Quiet(const Quiet&) = delete;
  Quiet& operator=(const Quiet&) = delete;
  ~Quiet() { log::BaseLog().SetSink(previous_); }

 private:
  log::Sink previous_;
};

}  // namespace orvik::testing
