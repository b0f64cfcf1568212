#include "common/mongos/internal/bounded_stream.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <vector>

#include "common/mongos/internal/call_bounds.hpp"
#include "common/mongos/internal/hand_over.hpp"
#include "common/mongos/internal/topology.hpp"
#include "common/mongos/internal/workers.hpp"

namespace orvik::mongos {

namespace {

using Clock = Context::Clock;

// Neither a driver stream type nor a socket: the driver casts a root stream of type
// MONGOC_STREAM_SOCKET to its own socket stream.
constexpr int kBoundedSocketType = 0x6f76;

// The bytes of an iovec array not yet transferred.
class IovCursor {
 public:
  IovCursor(mongoc_iovec_t* iov, size_t count) : iov_(iov), count_(count) { skipEmpty(); }
  bool done() const { return index_ == count_; }
  // A copy of the iovecs left (up to kInline of them), the first one shortened by what of it
  // has gone; `n` receives their number. A copy, because the socket stream advances the array
  // it is given in place after a partial send.
  mongoc_iovec_t* rest(size_t& n) {
    n = std::min(count_ - index_, kInline);
    std::copy(iov_ + index_, iov_ + index_ + n, rest_);
    rest_[0].iov_base = static_cast<char*>(rest_[0].iov_base) + offset_;
    rest_[0].iov_len -= offset_;
    return rest_;
  }
  void advance(size_t bytes) {
    while (bytes > 0 && !done()) {
      size_t step = std::min(bytes, iov_[index_].iov_len - offset_);
      offset_ += step;
      bytes -= step;
      if (offset_ == iov_[index_].iov_len) {
        ++index_;
        offset_ = 0;
      }
    }
    skipEmpty();
  }

 private:
  void skipEmpty() {
    while (!done() && iov_[index_].iov_len == offset_) {
      ++index_;
      offset_ = 0;
    }
  }

  // One transfer takes at most this many iovecs (the driver hands one to a few); the rest go
  // in the next.
  static constexpr size_t kInline = 8;

  mongoc_iovec_t* iov_;
  size_t count_;
  size_t index_ = 0;
  size_t offset_ = 0;
  mongoc_iovec_t rest_[kInline];
};

// The bound of a transfer made for a call with a context: the context's own.
struct ContextBound {
  const Context& ctx;
  bool ended() const { return static_cast<bool>(ctx.Err()); }
  int32_t wait(int32_t timeout, Clock::time_point start) const { return WaitWithin(ctx, timeout, start); }
};

// The bound of a handshake's transfer made for a call whose caller may leave: the driver's own
// time-out, in slices that look at the caller, ending once the caller has gone and the member
// is no longer up, or connectTimeoutMS after it went.
struct HandshakeBound {
  const CallGate& gate;
  const ConnectionMember& member;
  bool ended() const {
    if (!gate.Abandoned() || member.topology == nullptr) return false;
    return !member.topology->Known(member.host) ||
           Clock::now() >= gate.LeftAt() + std::chrono::milliseconds(member.connectTimeoutMs);
  }
  int32_t wait(int32_t timeout, Clock::time_point start) const {
    auto end = Clock::now() + kCancelSlice;
    if (timeout > 0) end = std::min(end, start + std::chrono::milliseconds(timeout));
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    return static_cast<int32_t>(std::max<int64_t>(left, 0));
  }
};

// A context that has ended, for the polls of a thread that the process's end cuts short.
const Context& endedContext() {
  static const Context* ended = [] {
    auto* ctx = new Context(Context::Background().WithCancel());
    ctx->Cancel();
    return ctx;
  }();
  return *ended;
}

struct BoundedSocket {
  mongoc_stream_t vtable;  // first: the driver sees a BoundedSocket as a mongoc_stream_t
  mongoc_stream_t* socket;
  bool timedOut = false;
  bool established = false;
  ConnectionMember member;

  // True while the connection's handshake goes on: no monitored command has used it yet.
  bool handshaking() {
    if (!established && CommandScope::Running()) established = true;
    return !established;
  }

  static BoundedSocket* of(mongoc_stream_t* stream) { return reinterpret_cast<BoundedSocket*>(stream); }

  ssize_t cut() {
    timedOut = true;
    errno = ETIMEDOUT;
    return -1;
  }

  // Transfers the iovecs' bytes, one available chunk at a time (`io`: one system call within a
  // wait), until `minBytes` have gone or all of them, a transfer fails, or the bound or the
  // driver's time-out ends. A driver time-out of 0 is one attempt that does not block. With
  // `lastLook`, bytes that had arrived when the bound ended are still taken: a reply read then
  // is the call's.
  template <class Bound, class Io>
  ssize_t transferIov(const Bound& bound, mongoc_iovec_t* iov, size_t count, size_t minBytes, int32_t timeout,
                      bool lastLook, Io&& io) {
    IovCursor cursor(iov, count);
    if (cursor.done()) return 0;
    const auto start = Clock::now();
    size_t total = 0;
    for (;;) {
      if (ProcessEnding()) return cut();
      if (bound.ended()) {
        if (!lastLook) return cut();
        size_t left = 0;
        mongoc_iovec_t* rest = cursor.rest(left);
        const ssize_t n = io(rest, left, 0);
        if (n <= 0) return cut();
        cursor.advance(static_cast<size_t>(n));
        total += static_cast<size_t>(n);
        if (total >= minBytes || cursor.done()) return static_cast<ssize_t>(total);
        continue;
      }
      const int32_t wait = timeout == 0 ? 0 : bound.wait(timeout, start);
      if (timeout != 0 && wait == 0) return cut();
      size_t left = 0;
      mongoc_iovec_t* rest = cursor.rest(left);
      const ssize_t n = io(rest, left, wait);
      if (n > 0) {
        cursor.advance(static_cast<size_t>(n));
        total += static_cast<size_t>(n);
        if (total >= minBytes || cursor.done()) return static_cast<ssize_t>(total);
        continue;
      }
      // A slice that ran out waits again (or is cut above); a closed or broken socket fails at
      // once. The socket tells which by the errno of its last transfer, which it resets for each
      // (a wait that ran out leaves EAGAIN or ETIMEDOUT).
      const bool ranOut = mongoc_stream_timed_out(socket) || mongoc_stream_should_retry(socket);
      if (wait == 0 || !ranOut) return -1;
    }
  }

  static ssize_t readv(mongoc_stream_t* stream, mongoc_iovec_t* iov, size_t count, size_t minBytes,
                       int32_t timeout) {
    BoundedSocket* self = of(stream);
    self->timedOut = false;
    if (ProcessEnding()) return self->cut();
    const Context* ctx = BoundedCall::Current();
    auto read = [self](mongoc_iovec_t* rest, size_t n, int32_t wait) {
      return mongoc_stream_readv(self->socket, rest, n, 1, wait);
    };
    if (ctx == nullptr) return mongoc_stream_readv(self->socket, iov, count, minBytes, timeout);
    if (self->handshaking()) {
      const CallGate* gate = BoundedCall::CurrentGate();
      if (gate == nullptr) return mongoc_stream_readv(self->socket, iov, count, minBytes, timeout);
      return self->transferIov(HandshakeBound{*gate, self->member}, iov, count, minBytes, timeout, false,
                               read);
    }
    return self->transferIov(ContextBound{*ctx}, iov, count, minBytes, timeout, true, read);
  }

  static ssize_t writev(mongoc_stream_t* stream, mongoc_iovec_t* iov, size_t count, int32_t timeout) {
    BoundedSocket* self = of(stream);
    self->timedOut = false;
    if (ProcessEnding()) return self->cut();
    const Context* ctx = BoundedCall::Current();
    CallGate* gate = BoundedCall::CurrentGate();
    auto write = [self](mongoc_iovec_t* rest, size_t n, int32_t wait) {
      return mongoc_stream_writev(self->socket, rest, n, wait);
    };
    if (ctx == nullptr) return mongoc_stream_writev(self->socket, iov, count, timeout);
    if (self->handshaking()) {
      if (gate == nullptr) return mongoc_stream_writev(self->socket, iov, count, timeout);
      return self->transferIov(HandshakeBound{*gate, self->member}, iov, count, SIZE_MAX, timeout, false,
                               write);
    }
    auto send = [&] {
      // The driver takes anything short of the whole as a failed send.
      return self->transferIov(ContextBound{*ctx}, iov, count, SIZE_MAX, timeout, false,
                               [self, gate](mongoc_iovec_t* rest, size_t n, int32_t wait) {
                                 const ssize_t sent = mongoc_stream_writev(self->socket, rest, n, wait);
                                 if (sent > 0 && gate != nullptr) gate->Sent();
                                 return sent;
                               });
    };
    if (gate == nullptr) return send();
    // The caller of the call cannot leave while bytes go out, and none go out once it has.
    ssize_t sent = -1;
    if (!gate->WhileWaited([&] { sent = send(); })) return self->cut();
    return sent;
  }

  static ssize_t poll(mongoc_stream_poll_t* streams, size_t count, int32_t timeout) {
    std::vector<mongoc_stream_poll_t> inner(streams, streams + count);
    for (auto& entry : inner) {
      entry.stream = of(entry.stream)->socket;
      entry.revents = 0;
    }
    auto report = [&](ssize_t ready) {
      for (size_t i = 0; ready > 0 && i < count; ++i) streams[i].revents = inner[i].revents;
      return ready;
    };
    const bool ending = ProcessEnding();
    const Context* ctx = ending ? &endedContext() : BoundedCall::Current();
    bool anyHandshaking = false;
    for (size_t i = 0; i < count; ++i)
      anyHandshaking = anyHandshaking || of(streams[i].stream)->handshaking();
    if (ctx == nullptr || (anyHandshaking && !ending))
      return report(mongoc_stream_poll(inner.data(), inner.size(), timeout));
    const auto start = Clock::now();
    for (;;) {
      if (ctx->Err()) {
        // Every stream reports an error, so that the driver gives up on them at once instead
        // of polling again until its own time-out.
        for (size_t i = 0; i < count; ++i) {
          streams[i].revents = POLLERR;
          of(streams[i].stream)->timedOut = true;
        }
        return static_cast<ssize_t>(count);
      }
      const int32_t wait = timeout == 0 ? 0 : WaitWithin(*ctx, timeout, start);
      const ssize_t ready = mongoc_stream_poll(inner.data(), inner.size(), wait);
      if (ready != 0 || wait == 0) return report(ready);
    }
  }

  static void destroy(mongoc_stream_t* stream) {
    mongoc_stream_destroy(of(stream)->socket);
    delete of(stream);
  }
  static void failed(mongoc_stream_t* stream) {
    mongoc_stream_failed(of(stream)->socket);
    delete of(stream);
  }
  static int close(mongoc_stream_t* stream) { return mongoc_stream_close(of(stream)->socket); }
  static int flush(mongoc_stream_t* stream) { return mongoc_stream_flush(of(stream)->socket); }
  static int setsockopt(mongoc_stream_t* stream, int level, int name, void* value, mongoc_socklen_t length) {
    return mongoc_stream_setsockopt(of(stream)->socket, level, name, value, length);
  }
  static bool checkClosed(mongoc_stream_t* stream) { return mongoc_stream_check_closed(of(stream)->socket); }
  static bool timedOutFn(mongoc_stream_t* stream) {
    return of(stream)->timedOut || mongoc_stream_timed_out(of(stream)->socket);
  }
  static bool shouldRetry(mongoc_stream_t* stream) {
    return !of(stream)->timedOut && mongoc_stream_should_retry(of(stream)->socket);
  }
};

}  // namespace

mongoc_stream_t* BoundedStream(mongoc_stream_t* socket, bool established, ConnectionMember member) {
  auto* self = new BoundedSocket{};
  self->socket = socket;
  self->established = established;
  self->member = std::move(member);
  mongoc_stream_t& v = self->vtable;
  v.type = kBoundedSocketType;
  v.destroy = BoundedSocket::destroy;
  v.failed = BoundedSocket::failed;
  v.close = BoundedSocket::close;
  v.flush = BoundedSocket::flush;
  v.writev = BoundedSocket::writev;
  v.readv = BoundedSocket::readv;
  v.setsockopt = BoundedSocket::setsockopt;
  v.check_closed = BoundedSocket::checkClosed;
  v.poll = BoundedSocket::poll;
  v.timed_out = BoundedSocket::timedOutFn;
  v.should_retry = BoundedSocket::shouldRetry;
  // No base stream: polls of the connection come here, not to the socket beneath.
  v.get_base_stream = nullptr;
  return &self->vtable;
}

}  // namespace orvik::mongos
