// Debian's Prometheus servers, started on free loopback ports for a test: a Pushgateway and a
// node exporter whose text-file collector reads a folder of the test's. Their /metrics
// endpoints are read back over HTTP.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik::testing {

// The body of an HTTP GET, or nullopt when the server did not answer 200.
std::optional<std::string> HttpGet(const std::string& url);

// The value of the sample named `name` whose labels include `labels`, in a text exposition.
std::optional<double> Sample(std::string_view exposition, std::string_view name,
                             const std::map<std::string, std::string>& labels);

// One server process, ended with the value.
class PrometheusServer {
 public:
  // A Pushgateway that keeps nothing on disk.
  static PrometheusServer Pushgateway();
  // A node exporter with only its text-file collector, reading `folder`.
  static PrometheusServer NodeExporter(const std::string& folder);

  PrometheusServer(PrometheusServer&& other) noexcept : pid_(other.pid_), url_(std::move(other.url_)) {
    other.pid_ = -1;
  }
  PrometheusServer(const PrometheusServer&) = delete;
  PrometheusServer& operator=(const PrometheusServer&) = delete;
  ~PrometheusServer();

  // "http://127.0.0.1:PORT"
  const std::string& url() const { return url_; }
  // What its /metrics shows now ("" when it did not answer).
  std::string Metrics() const;

 private:
  PrometheusServer(const std::string& program, std::vector<std::string> args, int port);

  int pid_ = -1;
  std::string url_;
};

}  // namespace orvik::testing
