#include "common/mongos/internal/transport.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/mongos/internal/call_bounds.hpp"

namespace orvik::mongos {

namespace {

using Clock = std::chrono::steady_clock;

// Neither a driver stream type nor a socket: the driver casts a root stream of type
// MONGOC_STREAM_SOCKET to its own socket stream.
constexpr int kBoundedSocketType = 0x6f76;

// The time left of a driver time-out that started at `start` (negative: none).
int32_t driverLeft(int32_t timeout, Clock::time_point start) {
  if (timeout <= 0) return timeout;
  auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  return static_cast<int32_t>(std::max<int64_t>(0, timeout - spent));
}

// The bytes of an iovec array not yet transferred.
class IovCursor {
 public:
  IovCursor(mongoc_iovec_t* iov, size_t count) : iov_(iov), count_(count) { skipEmpty(); }
  bool done() const { return index_ == count_; }
  // The iovecs left, the first one shortened by what of it has gone: one system call then
  // takes all of them, as it would without the cursor.
  std::vector<mongoc_iovec_t>& rest() {
    rest_.assign(iov_ + index_, iov_ + count_);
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

  mongoc_iovec_t* iov_;
  size_t count_;
  size_t index_ = 0;
  size_t offset_ = 0;
  std::vector<mongoc_iovec_t> rest_;
};

// The root stream of every connection: a socket stream whose waits end with the calling
// thread's context. It reads one available chunk at a time, so that a wait cut short for a
// cancellation check loses no byte; a wait cut by the context's end fails the call, and the
// driver then drops the connection as it drops any timed-out one.
//
// A connection that could not be made is a BoundedSocket without socket that fails every use.
// The initiator never returns null: the driver's server discovery calls it while holding its
// topology lock when it checks a known server again, and a null stream there makes it take
// that lock a second time (driver 1.23 and later), so the failure must come back through the
// connection instead.
struct BoundedSocket {
  mongoc_stream_t vtable;  // first: the driver sees a BoundedSocket as a mongoc_stream_t
  mongoc_stream_t* socket;
  int failure = 0;  // errno of a connection that could not be made
  bool timedOut = false;

  static BoundedSocket* of(mongoc_stream_t* stream) { return reinterpret_cast<BoundedSocket*>(stream); }

  ssize_t cut() {
    timedOut = true;
    errno = ETIMEDOUT;
    return -1;
  }

  // Transfers the iovecs' bytes, one available chunk at a time (`io`: one system call within a
  // wait), until `minBytes` have gone or all of them, a transfer fails, or the context or the
  // driver's time-out ends.
  template <class Io>
  ssize_t transferIov(const Context& ctx, mongoc_iovec_t* iov, size_t count, size_t minBytes, int32_t timeout,
                      Io&& io) {
    IovCursor cursor(iov, count);
    if (cursor.done()) return 0;
    const auto start = Clock::now();
    size_t total = 0;
    for (;;) {
      if (ctx.Err()) return cut();
      const int32_t own = driverLeft(timeout, start);
      if (timeout > 0 && own == 0) return cut();
      const int32_t wait = WaitWithin(ctx, own);
      const auto waitStart = Clock::now();
      auto& rest = cursor.rest();
      const ssize_t n = io(rest.data(), rest.size(), wait);
      if (n > 0) {
        cursor.advance(static_cast<size_t>(n));
        total += static_cast<size_t>(n);
        if (total >= minBytes || cursor.done()) return static_cast<ssize_t>(total);
        continue;
      }
      // A transfer fails at once on a closed or broken socket; a wait that ran out took its
      // slice (the driver rounds the poll down to whole milliseconds, so half is the test).
      if (wait == 0 || (Clock::now() - waitStart) * 2 < std::chrono::milliseconds(wait)) return -1;
    }
  }

  ssize_t failed() const {
    errno = failure;
    return -1;
  }

  static ssize_t readv(mongoc_stream_t* stream, mongoc_iovec_t* iov, size_t count, size_t minBytes,
                       int32_t timeout) {
    BoundedSocket* self = of(stream);
    if (self->socket == nullptr) return self->failed();
    self->timedOut = false;
    const Context* ctx = BoundedCall::Current();
    if (ctx == nullptr) return mongoc_stream_readv(self->socket, iov, count, minBytes, timeout);
    return self->transferIov(*ctx, iov, count, minBytes, timeout,
                             [self](mongoc_iovec_t* rest, size_t n, int32_t wait) {
                               return mongoc_stream_readv(self->socket, rest, n, 1, wait);
                             });
  }

  static ssize_t writev(mongoc_stream_t* stream, mongoc_iovec_t* iov, size_t count, int32_t timeout) {
    BoundedSocket* self = of(stream);
    if (self->socket == nullptr) return self->failed();
    self->timedOut = false;
    const Context* ctx = BoundedCall::Current();
    if (ctx == nullptr) return mongoc_stream_writev(self->socket, iov, count, timeout);
    // The driver takes anything short of the whole as a failed send.
    return self->transferIov(*ctx, iov, count, SIZE_MAX, timeout,
                             [self](mongoc_iovec_t* rest, size_t n, int32_t wait) {
                               return mongoc_stream_writev(self->socket, rest, n, wait);
                             });
  }

  // A connection that could not be made is ready at once, with the error the driver's event
  // loop reads as a refused connection (POLLHUP) or another failure (POLLERR).
  static short failedEvents(const BoundedSocket* self) {
    return self->failure == ECONNREFUSED ? POLLHUP : POLLERR;
  }

  static ssize_t poll(mongoc_stream_poll_t* streams, size_t count, int32_t timeout) {
    std::vector<mongoc_stream_poll_t> inner;
    std::vector<size_t> live;
    ssize_t failed = 0;
    for (size_t i = 0; i < count; ++i) {
      BoundedSocket* self = of(streams[i].stream);
      if (self->socket == nullptr) {
        streams[i].revents = failedEvents(self);
        ++failed;
        continue;
      }
      inner.push_back(streams[i]);
      inner.back().stream = self->socket;
      inner.back().revents = 0;
      live.push_back(i);
    }
    auto report = [&](ssize_t ready) {
      for (size_t j = 0; ready > 0 && j < live.size(); ++j) streams[live[j]].revents = inner[j].revents;
      if (failed == 0) return ready;
      return failed + std::max<ssize_t>(ready, 0);
    };
    // Failed connections are ready now: the others are only looked at, not waited for.
    if (failed > 0) timeout = 0;
    if (live.empty()) return failed;
    const Context* ctx = BoundedCall::Current();
    if (ctx == nullptr) return report(mongoc_stream_poll(inner.data(), inner.size(), timeout));
    const auto start = Clock::now();
    for (;;) {
      const int32_t own = driverLeft(timeout, start);
      if (ctx->Err()) {
        // Every stream reports an error, so that the driver's event loop (server discovery)
        // fails its commands at once instead of polling again until its own time-out.
        for (size_t i : live) {
          streams[i].revents = POLLERR;
          of(streams[i].stream)->timedOut = true;
        }
        return static_cast<ssize_t>(count);
      }
      ssize_t ready = mongoc_stream_poll(inner.data(), inner.size(), WaitWithin(*ctx, own));
      if (ready != 0 || own == 0) return report(ready);
    }
  }

  static void destroy(mongoc_stream_t* stream) {
    BoundedSocket* self = of(stream);
    if (self->socket != nullptr) mongoc_stream_destroy(self->socket);
    delete self;
  }
  static void failedFn(mongoc_stream_t* stream) {
    BoundedSocket* self = of(stream);
    if (self->socket != nullptr) mongoc_stream_failed(self->socket);
    delete self;
  }
  static int close(mongoc_stream_t* stream) {
    return of(stream)->socket != nullptr ? mongoc_stream_close(of(stream)->socket) : 0;
  }
  static int flush(mongoc_stream_t* stream) {
    return of(stream)->socket != nullptr ? mongoc_stream_flush(of(stream)->socket) : 0;
  }
  static int setsockopt(mongoc_stream_t* stream, int level, int name, void* value, mongoc_socklen_t length) {
    if (of(stream)->socket == nullptr) return static_cast<int>(of(stream)->failed());
    return mongoc_stream_setsockopt(of(stream)->socket, level, name, value, length);
  }
  static bool checkClosed(mongoc_stream_t* stream) {
    return of(stream)->socket == nullptr || mongoc_stream_check_closed(of(stream)->socket);
  }
  static bool timedOutFn(mongoc_stream_t* stream) {
    const BoundedSocket* self = of(stream);
    return self->timedOut || (self->socket != nullptr && mongoc_stream_timed_out(self->socket));
  }
  static bool shouldRetry(mongoc_stream_t* stream) {
    const BoundedSocket* self = of(stream);
    return !self->timedOut && self->socket != nullptr && mongoc_stream_should_retry(self->socket);
  }

  // `socket` null: a connection that failed with `failure` (an errno), cut by the context
  // when `timedOut`.
  static mongoc_stream_t* wrap(mongoc_stream_t* socket, int failure = 0, bool timedOut = false) {
    auto* self = new BoundedSocket{};
    self->socket = socket;
    self->failure = failure;
    self->timedOut = timedOut;
    mongoc_stream_t& v = self->vtable;
    v.type = kBoundedSocketType;
    v.destroy = destroy;
    v.failed = failedFn;
    v.close = close;
    v.flush = flush;
    v.writev = writev;
    v.readv = readv;
    v.setsockopt = setsockopt;
    v.check_closed = checkClosed;
    v.poll = poll;
    v.timed_out = timedOutFn;
    v.should_retry = shouldRetry;
    // No base stream: polls of the connection come here, not to the socket beneath.
    v.get_base_stream = nullptr;
    return &self->vtable;
  }
};

void setError(bson_error_t* error, uint32_t code, const std::string& message) {
  bson_set_error(error, MONGOC_ERROR_STREAM, code, "%s", message.c_str());
}

// The end of a connect that may last `timeoutMs`, in the driver's microseconds.
int64_t connectExpiry(int32_t timeoutMs) { return bson_get_monotonic_time() + int64_t{timeoutMs} * 1000; }

// Connects `socket`, or destroys it and tells why in `code` (an errno).
mongoc_socket_t* connected(mongoc_socket_t* socket, const sockaddr* address, mongoc_socklen_t length,
                           int64_t expireAt, int& code) {
  if (mongoc_socket_connect(socket, address, length, expireAt) == 0) return socket;
  code = mongoc_socket_errno(socket);
  mongoc_socket_destroy(socket);
  return nullptr;
}

mongoc_socket_t* connectUnix(const mongoc_host_list_t* host, int64_t expireAt, int& code) {
  code = ENAMETOOLONG;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (std::strlen(host->host) >= sizeof(address.sun_path)) return nullptr;
  std::strcpy(address.sun_path, host->host);
  mongoc_socket_t* socket = mongoc_socket_new(AF_UNIX, SOCK_STREAM, 0);
  if (socket == nullptr) return nullptr;
  return connected(socket, reinterpret_cast<sockaddr*>(&address), sizeof address, expireAt, code);
}

// The first of the host's addresses that accepts a connection before `expireAt`, with the
// options the driver sets on its own connections.
mongoc_socket_t* connectTcp(const mongoc_host_list_t* host, int64_t expireAt, int& code) {
  code = EHOSTUNREACH;
  addrinfo hints{};
  hints.ai_family = host->family;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(host->port);
  if (getaddrinfo(host->host, port.c_str(), &hints, &found) != 0) return nullptr;
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, freeaddrinfo);
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    mongoc_socket_t* socket = mongoc_socket_new(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (socket == nullptr) continue;
    int on = 1;
    mongoc_socket_setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    mongoc_socket_setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    if (mongoc_socket_connect(socket, a->ai_addr, static_cast<mongoc_socklen_t>(a->ai_addrlen), expireAt) ==
        0) {
      return socket;
    }
    mongoc_socket_destroy(socket);
  }
  return nullptr;
}

// The last connection this thread could not make, for the caller's error.
thread_local std::string lastFailure;

const char* utf8Option(const mongoc_uri_t* uri, const char* option) {
  return mongoc_uri_get_option_as_utf8(uri, option, nullptr);
}

}  // namespace

Transport::Transport(const mongoc_uri_t* uri)
    : uri_(mongoc_uri_copy(uri)),
      connectTimeoutMs_(mongoc_uri_get_option_as_int32(uri, MONGOC_URI_CONNECTTIMEOUTMS, 0)),
      tls_(mongoc_uri_get_tls(uri)),
      ssl_(*mongoc_ssl_opt_get_default()) {
  // The driver's default; it takes 0 the same way.
  if (connectTimeoutMs_ <= 0) connectTimeoutMs_ = MONGOC_DEFAULT_CONNECTTIMEOUTMS;
  if (!tls_) return;
  const mongoc_uri_t* own = uri_.get();
  if (const char* file = utf8Option(own, MONGOC_URI_TLSCERTIFICATEKEYFILE)) ssl_.pem_file = file;
  if (const char* password = utf8Option(own, MONGOC_URI_TLSCERTIFICATEKEYFILEPASSWORD))
    ssl_.pem_pwd = password;
  if (const char* file = utf8Option(own, MONGOC_URI_TLSCAFILE)) ssl_.ca_file = file;
  const bool insecure = mongoc_uri_get_option_as_bool(own, MONGOC_URI_TLSINSECURE, false);
  ssl_.weak_cert_validation =
      insecure || mongoc_uri_get_option_as_bool(own, MONGOC_URI_TLSALLOWINVALIDCERTIFICATES, false);
  ssl_.allow_invalid_hostname =
      insecure || mongoc_uri_get_option_as_bool(own, MONGOC_URI_TLSALLOWINVALIDHOSTNAMES, false);
}

std::string Transport::TakeFailure() { return std::exchange(lastFailure, {}); }

mongoc_stream_t* Transport::Initiate(const mongoc_uri_t*, const mongoc_host_list_t* host, void* transport,
                                     bson_error_t* error) {
  const auto& self = *static_cast<const Transport*>(transport);
  auto failedWith = [&](const std::string& message, int code, bool cut = false) {
    setError(error, MONGOC_ERROR_STREAM_CONNECT, message);
    lastFailure = message;
    return BoundedSocket::wrap(nullptr, code, cut);
  };
  int32_t timeout = self.connectTimeoutMs_;
  if (const Context* ctx = BoundedCall::Current()) {
    if (Error ended = ctx->Err()) return failedWith(ended.message(), ETIMEDOUT, true);
    if (auto left = ctx->Remaining()) {
      timeout = static_cast<int32_t>(std::clamp<int64_t>(left->count(), 1, timeout));
    }
  }
  const int64_t expireAt = connectExpiry(timeout);
  int code = 0;
  mongoc_socket_t* socket =
      host->family == AF_UNIX ? connectUnix(host, expireAt, code) : connectTcp(host, expireAt, code);
  if (socket == nullptr) {
    return failedWith(std::string("Failed to connect to target host: ") + host->host_and_port, code);
  }
  mongoc_stream_t* stream = BoundedSocket::wrap(mongoc_stream_socket_new(socket));
  if (!self.tls_) return mongoc_stream_buffered_new(stream, 1024);
  mongoc_ssl_opt_t ssl = self.ssl_;
  mongoc_stream_t* tls = mongoc_stream_tls_new_with_hostname(stream, host->host, &ssl, 1);
  if (tls == nullptr) {
    mongoc_stream_destroy(stream);
    return failedWith(std::string("Failed to initialize TLS state for ") + host->host_and_port, EPROTO);
  }
  // The handshake reads and writes through the bounded socket, so the context bounds it too.
  bson_error_t handshake{};
  if (!mongoc_stream_tls_handshake_block(tls, host->host, timeout, &handshake)) {
    mongoc_stream_destroy(tls);
    return failedWith(handshake.message, EPROTO);
  }
  return mongoc_stream_buffered_new(tls, 1024);
}

}  // namespace orvik::mongos
