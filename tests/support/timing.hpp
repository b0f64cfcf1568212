// What the tests of bounded calls share: a stopwatch, and a scope that keeps the layer's log
// lines out of a test's output.
#pragma once

#include <chrono>
#include <string_view>

#include "common/log/log.hpp"

namespace orvik::testing {

// Seconds that `fn` took.
template <class Fn>
double secondsOf(Fn&& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
