// The hand-over of a bounded call without a server: driver parts that play what the driver
// does on a worker (send a command, read its reply, wait) against a caller's context, and the
// process ending while such parts are still running.
#include "common/mongos/internal/hand_over.hpp"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/mongos/internal/call_bounds.hpp"
#include "common/mongos/internal/workers.hpp"
#include "tests/support/error_is.hpp"
#include "tests/support/timing.hpp"

namespace orvik::mongos {
namespace {

using std::chrono::milliseconds;
using testing::ErrorIs;
using testing::secondsOf;

constexpr auto kDeadline = milliseconds(100);

// What a driver part does on its worker, in its caller's time.
struct Step {
  enum What { Send, ReplyApplied, ReplyRefused, SleepUntilPastDeadline, Sleep } what;
  milliseconds by{0};  // for Sleep, and past the deadline for SleepUntilPastDeadline
};

void play(const std::vector<Step>& steps, Context::Clock::time_point deadline) {
  CallGate* gate = BoundedCall::CurrentGate();
  for (const Step& step : steps) {
    switch (step.what) {
      case Step::Send: gate->Sent(); break;
      case Step::ReplyApplied: gate->Replied(true); break;
      case Step::ReplyRefused: gate->Replied(false); break;
      case Step::SleepUntilPastDeadline: std::this_thread::sleep_until(deadline + step.by); break;
      case Step::Sleep: std::this_thread::sleep_for(step.by); break;
    }
  }
}

TEST(HandOver, TheCallerLeavesKnowingWhatTheCallHadDone) {
  const struct {
    const char* name;
    std::vector<Step> steps;
    bool left;
    bool unknown;  // a write that ended so says its outcome is unknown
  } cases[] = {
      {"finished in time", {{Step::Send}, {Step::ReplyApplied}}, false, false},
      {"nothing sent when the deadline passed",
       {{Step::SleepUntilPastDeadline, milliseconds(200)}},
       true,
       false},
      {"sent and no reply", {{Step::Send}, {Step::SleepUntilPastDeadline, milliseconds(200)}}, true, true},
      {"sent and refused (a step-down's answer), then waiting for a retry",
       {{Step::Send}, {Step::ReplyRefused}, {Step::SleepUntilPastDeadline, milliseconds(200)}},
       true,
       false},
      {"applied, then the worker's own work ends just after the deadline: the reply is the result",
       {{Step::Send},
        {Step::SleepUntilPastDeadline, milliseconds(-1)},
        {Step::ReplyApplied},
        {Step::Sleep, milliseconds(2)}},
       false,
       false},
      {"applied, then held well past the deadline (a second batch to send)",
       {{Step::Send}, {Step::ReplyApplied}, {Step::SleepUntilPastDeadline, milliseconds(200)}},
       true,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Context ctx = Context::Background().WithTimeout(kDeadline);
    const auto deadline = *ctx.Deadline();
    HandOver handOver;
    // The driver part owns what it touches: a copy of the steps, never the caller's table.
    const double took =
        secondsOf([&] { handOver = RunWithin(ctx, [steps = c.steps, deadline] { play(steps, deadline); }); });
    EXPECT_EQ(static_cast<bool>(handOver.left), c.left);
    const Error err = CallError(handOver, true, {});
    if (c.left) {
      EXPECT_THAT(err, ErrorIs(Error::Kind::DeadlineExceeded));
      // Left at the deadline, or at the end of the short wait for a reply already read.
      EXPECT_LE(took, 0.1 + 0.02);
    } else {
      EXPECT_FALSE(err) << err.Text();
    }
    EXPECT_EQ(err.IsOutcomeUnknown(), c.unknown) << err.Text();
    EXPECT_FALSE(CallError(handOver, false, {}).IsOutcomeUnknown()) << "a read's outcome is never unknown";
  }
}

TEST(HandOver, AContextThatHasEndedRunsNothing) {
  Context cancelled = Context::Background().WithCancel();
  cancelled.Cancel();
  bool ran = false;
  HandOver handOver = RunWithin(cancelled, [&ran] { ran = true; });
  EXPECT_THAT(handOver.left, ErrorIs(Error::Kind::Cancelled, "context canceled"));
  EXPECT_FALSE(handOver.unresolved);
  EXPECT_FALSE(ran);
}

TEST(HandOver, WithoutBoundsTheCallRunsOnTheCallersThread) {
  const auto caller = std::this_thread::get_id();
  std::thread::id ran;
  HandOver handOver = RunWithin(Context::Background(), [&ran] { ran = std::this_thread::get_id(); });
  EXPECT_FALSE(handOver.left);
  EXPECT_EQ(ran, caller);
}

TEST(HandOver, NothingReachesTheCallerAfterItLeft) {
  auto reached = std::make_shared<std::atomic<int>>(0);
  auto refused = std::make_shared<std::atomic<bool>>(false);
  const Context ctx = Context::Background().WithTimeout(milliseconds(50));
  HandOver handOver = RunWithin(ctx, [reached, refused] {
    CallGate* gate = BoundedCall::CurrentGate();
    EXPECT_TRUE(gate->WhileWaited([&] { ++*reached; }));
    std::this_thread::sleep_for(milliseconds(150));
    *refused = !gate->WhileWaited([&] { ++*reached; });
    EXPECT_TRUE(gate->Abandoned());
  });
  EXPECT_TRUE(handOver.left);
  std::this_thread::sleep_for(milliseconds(250));
  EXPECT_EQ(*reached, 1);
  EXPECT_TRUE(*refused);
  EXPECT_EQ(LeftCalls(), 0) << "the left call finished and is no longer counted";
}

// The process ends (exit) while calls its callers left still run: the exit handler cuts their
// waits (ProcessEnding), waits for them at most kExitWait, and one that comes back to the layer
// after that stops there, so that nothing runs under the exit handlers that follow.
TEST(HandOverAtExit, AProcessThatExitsWithCallsLeftEndsAtOnceAndCleanly) {
  // Parts that finished their work; the exit handlers after the layer's must see all 16 that
  // could finish.
  static std::atomic<int> finished{0};
  const struct {
    const char* name;
    std::function<void()> part;
    double within;  // seconds from exit() to the end of the process
    int finishing;  // parts that finish before the handlers after the layer's run
  } cases[] = {
      {"a part whose wait the end cuts, with work left after it",
       [] {
         while (!ProcessEnding()) std::this_thread::sleep_for(milliseconds(1));
         std::this_thread::sleep_for(milliseconds(100));
         ++finished;
       },
       0.5, 16},
      {"a part stuck where nothing cuts it, that comes back later",
       [] {
         // Back while the handlers after the layer's run (they take a second here).
         std::this_thread::sleep_for(kExitWait + milliseconds(800));
         (void)ProcessEnding();
         // Never reached: the exit handlers after the layer's are running or done.
         std::abort();
       },
       kExitWait.count() / 1000.0 + 0.5, 0},
  };
  // A fresh process for each case: the workers of a forked one would not exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static Context::Clock::time_point exitStarted;
  static int finishing = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          // Registered before the layer's handler, so it runs after it, as the driver's and
          // OpenSSL's do: the status tells how long the layer's handler took, in tenths of a
          // second. It takes a while itself, for a part to come back meanwhile.
          std::atexit([] {
            const double took = std::chrono::duration<double>(Context::Clock::now() - exitStarted).count();
            const bool allFinished = finished == finishing;
            std::this_thread::sleep_for(std::chrono::seconds(1));
            std::_Exit(allFinished ? static_cast<int>(took * 10) : 99);
          });
          finishing = c.finishing;
          WatchProcessEnd();
          for (int i = 0; i < 16; ++i) {
            HandOver left = RunWithin(Context::Background().WithTimeout(milliseconds(20)), c.part);
            if (!left.left) std::_Exit(100);
          }
          exitStarted = Context::Clock::now();
          std::exit(0);
        },
        [&c](int status) {
          return WIFEXITED(status) && WEXITSTATUS(status) <= static_cast<int>(c.within * 10);
        },
        "");
  }
}

}  // namespace
}  // namespace orvik::mongos
