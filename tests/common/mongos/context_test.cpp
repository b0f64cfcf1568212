/*
 * Checks how a context reports its end through Err, Deadline and Remaining: by time-out, by
 * cancellation, and by a grace that starts at the cancellation. The tests derive contexts from one
 * another and look at parents and children together, since an end passes down and not up. The
 * waits are real sleeps, each set 10 ms past the end it checks.
 */
#include "common/mongos/context.hpp"
#include "tests/support/error_is.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace orvik::mongos {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundNeverEnds) {
  const Context ctx = Context::Background();
  EXPECT_FALSE(ctx.Err());
  EXPECT_FALSE(ctx.Deadline());
  // Empty means no limit. A context whose deadline has passed gives zero instead.
  EXPECT_FALSE(ctx.Remaining());
}

TEST(Context, ADeadlineEndsTheContextAndItsChildren) {
  const Context parent = Context::Background().WithTimeout(30ms);
  const Context child = parent.WithTimeout(1h);
  EXPECT_EQ(child.Deadline(), parent.Deadline()) << "a child never outlives its parent";
  EXPECT_FALSE(child.Err());
  std::this_thread::sleep_for(40ms);
  EXPECT_THAT(parent.Err(), testing::ErrorIs(Error::Kind::DeadlineExceeded, "context deadline exceeded"));
  EXPECT_THAT(child.Err(), testing::ErrorIs(Error::Kind::DeadlineExceeded, "context deadline exceeded"));
  // About 10 ms past the deadline, what remains is held at zero and not negative.
  EXPECT_EQ(child.Remaining(), std::chrono::milliseconds(0));
}

TEST(Context, CancellationReachesDescendantsOnly) {
  const Context root = Context::Background().WithCancel();
  const Context middle = root.WithCancel();
  const Context leaf = middle.WithTimeout(1h);
  middle.Cancel();
  EXPECT_FALSE(root.Err());
  EXPECT_THAT(middle.Err(), testing::ErrorIs(Error::Kind::Cancelled, "context canceled"));
  EXPECT_THAT(leaf.Err(), testing::ErrorIs(Error::Kind::Cancelled, "context canceled"));
  const Context other = Context::Background().WithCancel();
  // The context between the two is a temporary, gone before the cancellation, which must still
  // reach the grandchild.
  const Context grandchild = other.WithCancel().WithCancel();
  other.Cancel();
  EXPECT_THAT(grandchild.Err(), testing::ErrorIs(Error::Kind::Cancelled, "context canceled"));
}

TEST(Context, AGraceOutlivesTheCancellationByItsLengthAndSaysWhyItEnded) {
  const Context stop = Context::Background().WithCancel();
  const Context plain = stop.WithGraceAfterCancel(40ms);
  const Context told = stop.WithGraceAfterCancel(40ms, "the insert was given up");
  // Its 10 ms run from here, long before a 1 h grace could end, so the text given for the grace
  // must not appear.
  const Context shorter = stop.WithTimeout(10ms).WithGraceAfterCancel(1h, "the insert was given up");
  EXPECT_FALSE(told.Err());
  EXPECT_FALSE(told.Deadline()) << "no deadline before the cancellation";
  stop.Cancel();
  EXPECT_FALSE(told.Err()) << "the grace has begun";
  EXPECT_TRUE(told.Deadline());
  std::this_thread::sleep_for(50ms);
  EXPECT_THAT(plain.Err(), testing::ErrorIs(Error::Kind::DeadlineExceeded, "context deadline exceeded"));
  EXPECT_THAT(told.Err(), testing::ErrorIs(Error::Kind::DeadlineExceeded, "the insert was given up"));
  // Its own deadline passed first: that is what ended it.
  EXPECT_THAT(shorter.Err(), testing::ErrorIs(Error::Kind::DeadlineExceeded, "context deadline exceeded"));
}

}  // namespace
}  // namespace orvik::mongos
