// Where a run's metrics go: a file for the node exporter's text-file collector, replaced whole
// at each write, and a Pushgateway at the end of the run.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "tool/orvik/metrics/run_metrics.hpp"

namespace orvik::metrics {

// What is wrong with writing the metrics to `path`, found by creating and removing a file in
// its folder; empty when it can be written. The text names the folder and the reason.
std::string UnwritableFolder(const std::string& path);

// Replaces the file at `path` with `text` at once: readers see the old file or the new one,
// never a part. Returns what went wrong, empty on success.
std::string WriteAtomically(const std::string& path, std::string_view text);

// A Pushgateway's address, as given: http or https, a host and a port, and optionally a user
// and password for basic authentication.
struct PushTarget {
  std::string host;  // with its scheme: "http://127.0.0.1"
  std::string port;
  std::string user;
  std::string password;
};

// Reads `url` ("http://host:port", "https://user:password@host:port/", port 80 or 443 when left
// out); an empty `error` says what is wrong with it, never repeating a password.
struct ParsedPushUrl {
  PushTarget target;
  std::string error;
};
ParsedPushUrl ParsePushUrl(std::string_view url);

// What became of a push: each text empty when that part went well.
struct PushOutcome {
  std::string failed{};      // the gateway did not take the figures
  std::string notCarried{};  // the group's earlier last successes could not be read
};

// Pushes the figures to the gateway, replacing the group job="orvik", instance=<this host>. The
// last successes the group held are carried into the figures first, so that a failed run's push
// keeps them. Gives up after `bound` for both, leaving the push to end by itself.
PushOutcome Push(const PushTarget& target, RunFigures figures, std::chrono::milliseconds bound);

// Whether a push that was given up is still running: the process must then end without its
// exit handlers.
bool PushLeftRunning();

}  // namespace orvik::metrics
