// The bounded stream over a connected pair of local sockets: what a read, a write and a poll do
// when the calling thread's context ends, and that waiting in slices loses no byte.
#include "common/mongos/internal/bounded_stream.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/mongos/internal/call_bounds.hpp"

namespace orvik::mongos {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A bounded stream on one end of a local connection; the test holds the other end's descriptor.
class BoundedStreamTest : public ::testing::Test {
 protected:
  // Listener, driver socket and peer are all set up on one thread: the listener's backlog
  // completes the connection before accept is called.
  void SetUp() override {
    mongoc_init();
    // The process id keeps test processes running side by side apart; a socket file left at that
    // path would make bind fail, so it is removed first.
    const std::string path = "/tmp/orvik-stream-" + std::to_string(::getpid());
    ::unlink(path.c_str());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    mongoc_socket_t* socket = mongoc_socket_new(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(mongoc_socket_connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address, -1), 0);
    peer_ = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    ::unlink(path.c_str());
    ASSERT_GE(peer_, 0);
    stream_ = BoundedStream(mongoc_stream_socket_new(socket), true);
  }
  // Both checks matter: a failed assertion can end SetUp before either member is set, and a test
  // may have closed the peer itself.
  void TearDown() override {
    if (stream_) mongoc_stream_destroy(stream_);
    if (peer_ >= 0) ::close(peer_);
  }

  // Reads exactly `n` bytes (the driver's way: minBytes = n) within the context.
  ssize_t read(const Context& ctx, std::string& out, size_t n, int32_t timeoutMs = -1) {
    // The context bounds this thread only while this object lives, so each read gets its own
    // bounds and none outlast it.
    BoundedCall bound(ctx);
    out.assign(n, '\0');
    mongoc_iovec_t iov{out.data(), n};
    return mongoc_stream_readv(stream_, &iov, 1, n, timeoutMs);
  }

  void send(std::string_view bytes) {
    ASSERT_EQ(::write(peer_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }

  mongoc_stream_t* stream_ = nullptr;
  int peer_ = -1;
};

TEST_F(BoundedStreamTest, BytesThatArriveAcrossManySlicesAreAllRead) {
  const Context ctx = Context::Background().WithCancel();
  auto writer = std::async(std::launch::async, [&] {
    // The pieces are 3, 4, 3 and 2 bytes, the last sent about 180 ms after the first, so the read
    // must keep its partial count across many waits to reach 12.
    for (const char* piece : {"hel", "lo, ", "wor", "ld"}) {
      send(piece);
      std::this_thread::sleep_for(std::chrono::milliseconds(60));  // more than two slices
    }
  });
  std::string got;
  EXPECT_EQ(read(ctx, got, 12), 12);
  EXPECT_EQ(got, "hello, world");
  writer.get();
}

TEST_F(BoundedStreamTest, AWaitCutByTheContextFailsAsATimeOutThatIsNotRetried) {
  struct Case {
    std::string name;
    bool cancel;
  };
  for (const auto& c : std::vector<Case>{{"deadline", false}, {"cancellation", true}}) {
    SCOPED_TRACE(c.name);
    const Context ctx = c.cancel ? Context::Background().WithCancel()
                                 : Context::Background().WithTimeout(std::chrono::milliseconds(200));
    auto canceller = std::async(std::launch::async, [&] {
      if (!c.cancel) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      ctx.Cancel();
    });
    // The second case also needs the first one's failed read to have taken its two bytes off the
    // socket: had they stayed, four would be waiting and the read would succeed.
    send("ab");  // a partial message: the read still waits for the rest
    std::string got;
    const auto start = Clock::now();
    // Cleared so that an ETIMEDOUT left by the first case cannot satisfy the second one's check.
    errno = 0;
    EXPECT_EQ(read(ctx, got, 4), -1);
    EXPECT_EQ(errno, ETIMEDOUT);
    const double took = secondsSince(start);
    // Slightly under 200 ms, because the context and the canceller start before the clock does.
    EXPECT_GE(took, 0.19);
    EXPECT_LT(took, 1.5) << "a margin for a loaded machine; without the context the read waits for ever";
    EXPECT_TRUE(mongoc_stream_timed_out(stream_));
    EXPECT_FALSE(mongoc_stream_should_retry(stream_));
    canceller.get();
  }
}

TEST_F(BoundedStreamTest, TheDriversOwnTimeOutStillHoldsWithinALongerContext) {
  const Context ctx = Context::Background().WithTimeout(std::chrono::seconds(5));
  std::string got;
  const auto start = Clock::now();
  // The 150 ms passed here must win over the context's 5 s; the half-second limit below tells the
  // two apart.
  EXPECT_EQ(read(ctx, got, 1, 150), -1);
  EXPECT_LT(secondsSince(start), 0.5);
  EXPECT_TRUE(mongoc_stream_timed_out(stream_));
}

TEST_F(BoundedStreamTest, AWriteToAPeerThatReadsNothingEndsWithTheDeadline) {
  const Context ctx = Context::Background().WithTimeout(std::chrono::milliseconds(300));
  std::string big(64 << 20, 'x');  // far more than the socket buffers hold
  mongoc_iovec_t iov{big.data(), big.size()};
  BoundedCall bound(ctx);
  const auto start = Clock::now();
  // No time-out is passed, so the context alone can end the write. The result is -1 even though
  // the socket buffers have accepted some of the bytes.
  EXPECT_EQ(mongoc_stream_writev(stream_, &iov, 1, -1), -1);
  EXPECT_LT(secondsSince(start), 1.0);
  EXPECT_TRUE(mongoc_stream_timed_out(stream_));
}

TEST_F(BoundedStreamTest, APollEndsWithTheContextAndReportsAnError) {
  const Context ctx = Context::Background().WithTimeout(std::chrono::milliseconds(200));
  BoundedCall bound(ctx);
  mongoc_stream_poll_t poll{stream_, POLLIN, 0};
  const auto start = Clock::now();
  // A poll that merely runs out of time returns 0. Here it must return 1 with POLLERR, so that its
  // caller sees a failed stream and not a quiet one, long before the 10 s it asked for.
  EXPECT_EQ(mongoc_stream_poll(&poll, 1, 10000), 1);
  EXPECT_EQ(poll.revents, POLLERR);
  EXPECT_LT(secondsSince(start), 0.5);
}

TEST_F(BoundedStreamTest, AClosedConnectionFailsAtOnceNotAtTheDeadline) {
  const Context ctx = Context::Background().WithTimeout(std::chrono::seconds(5)).WithCancel();
  // One byte of the four arrives before the end of the stream, so the failure is met in the middle
  // of a message.
  send("a");
  ::close(peer_);
  // Keeps TearDown from closing the same descriptor number twice.
  peer_ = -1;
  std::string got;
  const auto start = Clock::now();
  EXPECT_EQ(read(ctx, got, 4), -1);
  EXPECT_LT(secondsSince(start), 0.5);
  // A closed connection must stay distinguishable from a wait that ran out.
  EXPECT_FALSE(mongoc_stream_timed_out(stream_));
}

TEST_F(BoundedStreamTest, WithoutABoundingContextTheSocketsOwnTimeOutsHold) {
  std::string got;
  send("xyz");
  EXPECT_EQ(read(Context::Background(), got, 3, 1000), 3);
  EXPECT_EQ(got, "xyz");
  const auto start = Clock::now();
  // Nothing is left to read after "xyz", so the 100 ms time-out alone ends this wait; the lower
  // limit below shows that the read did wait and did not fail at once.
  EXPECT_EQ(read(Context::Background(), got, 1, 100), -1);
  EXPECT_GE(secondsSince(start), 0.09);
}

}  // namespace
}  // namespace orvik::mongos
