#include "tool/orvik/metrics/outputs.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <prometheus/gateway.h>
#include <prometheus/registry.h>

namespace orvik::metrics {

namespace {

std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A new file beside `path` that only this process knows, open for writing; -1 with errno set
// when the folder takes none.
int temporaryBeside(const std::string& path, std::string* name) {
  const auto slash = path.rfind('/');
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string folder = folderOf(path);
  std::vector<char> pattern(folder.begin(), folder.end());
  // A leading dot keeps the text-file collector, which reads only *.prom, off the part written.
  const std::string tail = "/." + base + ".XXXXXX";
  pattern.insert(pattern.end(), tail.begin(), tail.end());
  pattern.push_back('\0');
  const int fd = ::mkstemp(pattern.data());
  if (fd >= 0) *name = pattern.data();
  return fd;
}

std::atomic<int> leftPushes{0};

}  // namespace

namespace {

// Why the path names something the metrics file must not replace: a folder, a device, a pipe, a
// socket or a symbolic link (whose target the replacement would not even reach). Empty when it
// names a regular file or nothing yet.
std::string notAFile(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return {};
  if (S_ISDIR(info.st_mode)) return fmt::format("the metrics file {} is a folder: name a file in it", path);
  const char* kind = S_ISLNK(info.st_mode)                            ? "a symbolic link"
                     : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "a device"
                     : S_ISFIFO(info.st_mode)                         ? "a pipe"
                                                                      : "a socket";
  return fmt::format("the metrics file {} is {}, not a regular file: name a file of its own", path, kind);
}

}  // namespace

std::string UnwritableFolder(const std::string& path) {
  const std::string folder = folderOf(path);
  if (std::string why = notAFile(path); !why.empty()) return why;
  std::string probe;
  const int fd = temporaryBeside(path, &probe);
  if (fd < 0)
    return fmt::format("the metrics file's folder {} cannot be written: {}", folder, std::strerror(errno));
  ::close(fd);
  ::unlink(probe.c_str());
  return {};
}

std::string WriteAtomically(const std::string& path, std::string_view text) {
  std::string temporary;
  const int fd = temporaryBeside(path, &temporary);
  if (fd < 0) return fmt::format("cannot write {}: {}", path, std::strerror(errno));
  // The exporter reads the file as a user of its own.
  bool ok = ::fchmod(fd, 0644) == 0;
  while (ok && !text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    ok = n > 0;
    if (ok) text.remove_prefix(static_cast<std::size_t>(n));
  }
  const int writeErrno = errno;
  ok = (::close(fd) == 0) && ok;
  // What took the file's place since the start is not replaced either.
  if (std::string why = notAFile(path); ok && !why.empty()) {
    ::unlink(temporary.c_str());
    return why;
  }
  if (ok && ::rename(temporary.c_str(), path.c_str()) == 0) return {};
  const int failed = ok ? errno : writeErrno;
  ::unlink(temporary.c_str());
  return fmt::format("cannot write {}: {}", path, std::strerror(failed));
}

ParsedPushUrl ParsePushUrl(std::string_view url) {
  ParsedPushUrl parsed;
  auto refuse = [&](std::string why) {
    parsed.error = std::move(why);
    return parsed;
  };
  const auto schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return refuse("it is not a URL: give it as http://host:port");
  const std::string_view scheme = url.substr(0, schemeEnd);
  if (scheme != "http" && scheme != "https") return refuse("its scheme is not http or https");
  std::string_view rest = url.substr(schemeEnd + 3);
  const auto pathStart = rest.find('/');
  std::string_view authority = rest.substr(0, pathStart);
  std::string_view path = pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.find_first_of("?#") != std::string_view::npos) return refuse("it holds a query or a fragment");
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const auto colon = userinfo.find(':');
    parsed.target.user = std::string(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) parsed.target.password = std::string(userinfo.substr(colon + 1));
    authority = authority.substr(at + 1);
  }
  std::string_view host = authority, port = scheme == "http" ? "80" : "443";
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return refuse("its IPv6 address has no closing ]");
    host = authority.substr(0, close + 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return refuse("its host is followed by neither a port nor a path");
      port = authority.substr(close + 2);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return refuse("it names no host");
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) {
    return refuse("its port is not a number");
  }
  parsed.target.host = fmt::format("{}://{}", scheme, host);
  // The gateway's address is made of host, ':', port and the job's path: a route prefix the
  // gateway serves under goes after the port.
  parsed.target.port = fmt::format("{}{}", port, path);
  return parsed;
}

namespace {

// A libcurl transfer handle, cleaned up with the value.
using Curl = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

size_t appendBody(char* data, size_t size, size_t count, void* body) {
  static_cast<std::string*>(body)->append(data, size * count);
  return size * count;
}

// What the gateway holds for this job's group of `instance`, within `bound`.
std::map<std::string, double> groupLastSuccesses(const PushTarget& target, const std::string& instance,
                                                 std::chrono::milliseconds bound, std::string* error) {
  Curl curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) {
    *error = "no transfer could be set up";
    return {};
  }
  const std::string url = fmt::format("{}:{}/api/v1/metrics", target.host, target.port);
  std::string body;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(bound.count()));
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  if (!target.user.empty()) {
    curl_easy_setopt(curl.get(), CURLOPT_USERNAME, target.user.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_PASSWORD, target.password.c_str());
  }
  if (const CURLcode code = curl_easy_perform(curl.get()); code != CURLE_OK) {
    *error = fmt::format("the Pushgateway's groups could not be read: {}", curl_easy_strerror(code));
    return {};
  }
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    *error = fmt::format("the Pushgateway's groups could not be read: HTTP status {}", status);
    return {};
  }
  return GroupLastSuccesses(body, "orvik", instance);
}

}  // namespace

PushOutcome Push(const PushTarget& target, RunFigures figures, std::chrono::milliseconds bound) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false, abandoned = false;
    int status = 0;
    std::string notCarried;
  };
  auto shared = std::make_shared<Shared>();
  std::thread([target, figures = std::move(figures), bound, shared]() mutable {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const prometheus::Labels instance = prometheus::Gateway::GetInstanceLabel(host);
    std::string notCarried;
    CarryLastSuccesses(figures.lastSuccess,
                       groupLastSuccesses(target, instance.at("instance"), bound, &notCarried));
    int status = 0;
    {
      prometheus::Gateway gateway(target.host, target.port, "orvik", instance, target.user, target.password);
      // The gateway holds collectables weakly.
      const auto registry = Registry(figures);
      gateway.RegisterCollectable(registry);
      // The push replaces the job's group (HTTP PUT), so that a figure an earlier run pushed and
      // this one does not (a verify's gaps) goes with it. prometheus-cpp 1.0.1, Debian's, sends
      // PUT from PushAdd and POST from Push; the replace is tested against a real gateway.
      status = gateway.PushAdd();
    }
    std::lock_guard lock(shared->mutex);
    shared->done = true;
    shared->status = status;
    shared->notCarried = std::move(notCarried);
    if (shared->abandoned) --leftPushes;
    shared->ended.notify_all();
  }).detach();
  std::unique_lock lock(shared->mutex);
  if (!shared->ended.wait_for(lock, bound, [&] { return shared->done; })) {
    shared->abandoned = true;
    ++leftPushes;
    return {.failed = fmt::format("the Pushgateway did not answer within {} ms", bound.count())};
  }
  const int status = shared->status;
  PushOutcome outcome{.notCarried = shared->notCarried};
  if (status >= 200 && status < 300) return outcome;
  // The client library gives a transfer's failure as its negated curl code.
  outcome.failed = status <= 0
                       ? fmt::format("the Pushgateway could not be reached: {}",
                                     curl_easy_strerror(static_cast<CURLcode>(-status)))
                       : fmt::format("the Pushgateway refused the metrics with HTTP status {}", status);
  return outcome;
}

bool PushLeftRunning() { return leftPushes.load() > 0; }

}  // namespace orvik::metrics
