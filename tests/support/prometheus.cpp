#include "tests/support/prometheus.hpp"

#include <curl/curl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "tests/support/ports.hpp"

namespace orvik::testing {

namespace {

size_t append(char* data, size_t size, size_t count, void* into) {
  static_cast<std::string*>(into)->append(data, size * count);
  return size * count;
}

// The labels of a sample line "name{a="1",b="2"} value": what stands between the braces.
std::map<std::string, std::string> labelsOf(std::string_view inside) {
  std::map<std::string, std::string> labels;
  while (!inside.empty()) {
    const auto eq = inside.find("=\"");
    const auto close = inside.find('"', eq + 2);
    if (eq == std::string_view::npos || close == std::string_view::npos) break;
    labels.emplace(std::string(inside.substr(0, eq)), std::string(inside.substr(eq + 2, close - eq - 2)));
    inside.remove_prefix(std::min(inside.size(), close + 2));  // past the quote and a comma
  }
  return labels;
}

}  // namespace

std::optional<std::string> HttpGet(const std::string& url) {
  CURL* curl = curl_easy_init();
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 5000L);
  long status = 0;
  const CURLcode done = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  if (done != CURLE_OK || status != 200) return std::nullopt;
  return body;
}

std::optional<double> Sample(std::string_view exposition, std::string_view name,
                             const std::map<std::string, std::string>& labels) {
  while (!exposition.empty()) {
    const auto end = exposition.find('\n');
    std::string_view line = exposition.substr(0, end);
    exposition = end == std::string_view::npos ? std::string_view() : exposition.substr(end + 1);
    if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != '{') continue;
    const auto close = line.find("} ");
    if (close == std::string_view::npos) continue;
    const auto found = labelsOf(line.substr(name.size() + 1, close - name.size() - 1));
    bool all = true;
    for (const auto& [key, value] : labels) {
      auto at = found.find(key);
      all = all && at != found.end() && at->second == value;
    }
    if (all) return std::stod(std::string(line.substr(close + 2)));
  }
  return std::nullopt;
}

PrometheusServer::PrometheusServer(const std::string& program, std::vector<std::string> args, int port)
    : url_("http://127.0.0.1:" + std::to_string(port)) {
  args.insert(args.begin(), program);
  args.push_back("--web.listen-address=127.0.0.1:" + std::to_string(port));
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    // Its own log would only crowd the test's output.
    std::freopen("/dev/null", "w", stderr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  for (int i = 0; i < 200; ++i) {
    if (HttpGet(url_ + "/metrics")) return;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error(program + " did not start on " + url_);
}

PrometheusServer::~PrometheusServer() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

PrometheusServer PrometheusServer::Pushgateway() {
  // Debian's default persists to a file of the system's: this one keeps its groups in memory.
  return PrometheusServer("prometheus-pushgateway", {"--persistence.file="}, ClosedLoopbackPort());
}

PrometheusServer PrometheusServer::NodeExporter(const std::string& folder) {
  return PrometheusServer(
      "prometheus-node-exporter",
      {"--collector.disable-defaults", "--collector.textfile", "--collector.textfile.directory=" + folder},
      ClosedLoopbackPort());
}

std::string PrometheusServer::Metrics() const { return HttpGet(url_ + "/metrics").value_or(""); }

}  // namespace orvik::testing
