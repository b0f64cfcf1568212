#include "common/mongos/internal/transport.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include <openssl/err.h>
#include <openssl/pem.h>

#include "common/mongos/internal/bounded_stream.hpp"
#include "common/mongos/internal/call_bounds.hpp"
#include "common/mongos/internal/hand_over.hpp"
#include "common/mongos/internal/topology.hpp"
#include "common/mongos/internal/workers.hpp"

namespace orvik::mongos {

namespace {

void setError(bson_error_t* error, const std::string& message) {
  bson_set_error(error, MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_CONNECT, "%s", message.c_str());
}

// Connects `socket` before `expireAt` (the driver's microseconds), or destroys it and tells
// why in `code` (an errno).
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
    if (mongoc_socket_t* done =
            connected(socket, a->ai_addr, static_cast<mongoc_socklen_t>(a->ai_addrlen), expireAt, code)) {
      return done;
    }
  }
  return nullptr;
}

const char* utf8Option(const mongoc_uri_t* uri, const char* option) {
  return mongoc_uri_get_option_as_utf8(uri, option, nullptr);
}

// Hands the string's passphrase to OpenSSL; without one, an encrypted key fails at once rather
// than asking a terminal for it.
int passphrase(char* buffer, int size, int, void* given) {
  if (given == nullptr) return -1;
  const std::string_view text(static_cast<const char*>(given));
  if (text.size() > static_cast<std::size_t>(size)) return -1;
  std::memcpy(buffer, text.data(), text.size());
  return static_cast<int>(text.size());
}

// Whether the client key opens with the string's passphrase: a wrong one can never succeed, and
// the driver would tell it only as a failed handshake after its time-outs.
std::string unopenedKey(const mongoc_uri_t* uri) {
  const char* path = utf8Option(uri, MONGOC_URI_TLSCERTIFICATEKEYFILE);
  if (path == nullptr) return {};
  const char* password = utf8Option(uri, MONGOC_URI_TLSCERTIFICATEKEYFILEPASSWORD);
  std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(path, "rb"), BIO_free);
  if (!file) return {};
  // A file without any key is the driver's to report, with what it found missing.
  char line[256];
  bool holdsKey = false;
  while (!holdsKey && BIO_gets(file.get(), line, sizeof line) > 0) {
    holdsKey = std::strstr(line, "PRIVATE KEY-----") != nullptr;
  }
  if (!holdsKey || BIO_reset(file.get()) != 0) return {};
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(file.get(), nullptr, passphrase, const_cast<char*>(password)), EVP_PKEY_free);
  ERR_clear_error();
  if (key) return {};
  return std::string("tlsCertificateKeyFile holds no private key that ") +
         (password != nullptr ? "tlsCertificateKeyFilePassword opens"
                              : "opens without tlsCertificateKeyFilePassword") +
         ": " + path;
}

}  // namespace

Transport::Transport(const Settings& settings, const TopologyWatch& topology)
    : settings_(settings), topology_(topology), ssl_(*mongoc_ssl_opt_get_default()) {
  if (!settings.tls) return;
  const mongoc_uri_t* own = settings.uri.get();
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

std::string Transport::UnreadableFile(const mongoc_uri_t* uri) {
  if (!mongoc_uri_get_tls(uri)) return {};
  const std::pair<const char*, const char*> files[] = {
      {MONGOC_URI_TLSCAFILE, "tlsCAFile"},
      {MONGOC_URI_TLSCERTIFICATEKEYFILE, "tlsCertificateKeyFile"},
  };
  for (const auto& [option, name] : files) {
    const char* path = utf8Option(uri, option);
    if (path == nullptr) continue;
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr)
      return std::string(name) + " names a file that cannot be read: " + path + ": " + std::strerror(errno);
    struct stat info {};
    const bool regular = ::fstat(::fileno(file), &info) == 0 && S_ISREG(info.st_mode);
    std::fclose(file);
    // A folder opens, and the driver would find out only when its handshake fails.
    if (!regular) return std::string(name) + " names something that is not a file: " + path;
  }
  return unopenedKey(uri);
}

std::vector<std::string> Transport::UnappliedOptions(const mongoc_uri_t* uri) {
  std::vector<std::string> unapplied;
  if (!mongoc_uri_get_tls(uri)) return unapplied;
  // The driver's constants are lower case; the names users write are not.
  const std::pair<const char*, const char*> options[] = {
      {MONGOC_URI_TLSDISABLEOCSPENDPOINTCHECK, "tlsDisableOCSPEndpointCheck"},
      {MONGOC_URI_TLSDISABLECERTIFICATEREVOCATIONCHECK, "tlsDisableCertificateRevocationCheck"},
  };
  for (const auto& [option, name] : options) {
    if (mongoc_uri_get_option_as_bool(uri, option, false)) unapplied.emplace_back(name);
  }
  return unapplied;
}

mongoc_stream_t* Transport::Initiate(const mongoc_uri_t*, const mongoc_host_list_t* host, void* transport,
                                     bson_error_t* error) {
  const auto& self = *static_cast<const Transport*>(transport);
  // A connection is made within the connect time-out, whatever the caller's context: the driver
  // marks a member unknown when a new connection fails, and the caller does not wait for it
  // (RunWithin). Its handshake is bounded the same way (BoundedStream). A caller that has gone
  // gets no connection to a member that is no longer up, and none later than a connect
  // time-out after it went.
  if (ProcessEnding()) {
    setError(error, std::string("No connection to ") + host->host_and_port + ": the process is ending");
    return nullptr;
  }
  const int32_t timeout = self.settings_.connectTimeoutMs;
  int64_t expireAt = bson_get_monotonic_time() + int64_t{timeout} * 1000;
  if (const CallGate* gate = BoundedCall::CurrentGate(); gate != nullptr && gate->Abandoned()) {
    if (!self.topology_.Known(host->host_and_port)) {
      setError(error, std::string("No connection to ") + host->host_and_port +
                          " for a call its caller left: the member is not known to be up");
      return nullptr;
    }
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
        gate->LeftAt() + std::chrono::milliseconds(timeout) - Context::Clock::now());
    expireAt = std::min(expireAt, bson_get_monotonic_time() + std::max<int64_t>(left.count(), 0));
  }
  const BoundedCall unbounded(Context::Background());
  int code = 0;
  mongoc_socket_t* socket =
      host->family == AF_UNIX ? connectUnix(host, expireAt, code) : connectTcp(host, expireAt, code);
  if (socket == nullptr) {
    setError(error, std::string("Failed to connect to target host: ") + host->host_and_port + " (" +
                        std::strerror(code) + ")");
    return nullptr;
  }
  mongoc_stream_t* stream =
      BoundedStream(mongoc_stream_socket_new(socket), false, {&self.topology_, host->host_and_port, timeout});
  if (!self.settings_.tls) return mongoc_stream_buffered_new(stream, 1024);
  mongoc_ssl_opt_t ssl = self.ssl_;
  mongoc_stream_t* tls = mongoc_stream_tls_new_with_hostname(stream, host->host, &ssl, 1);
  if (tls == nullptr) {
    mongoc_stream_destroy(stream);
    setError(error, std::string("Failed to initialize TLS state for ") + host->host_and_port);
    return nullptr;
  }
  bson_error_t handshake{};
  if (!mongoc_stream_tls_handshake_block(tls, host->host, timeout, &handshake)) {
    mongoc_stream_destroy(tls);
    setError(error, handshake.message);
    return nullptr;
  }
  return mongoc_stream_buffered_new(tls, 1024);
}

}  // namespace orvik::mongos
