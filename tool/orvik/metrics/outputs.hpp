// Where a run's metrics go: a file for the node exporter's text-file collector, replaced whole
// at each write, and a Pushgateway at the end of the run.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace prometheus {
class Registry;
}  // namespace prometheus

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

// Pushes the registry's metrics to the gateway, replacing those of the group job="orvik",
// instance=<this host>. Gives up after `bound`, leaving the push to end by itself. Returns what
// went wrong, empty when the gateway took them.
std::string Push(const PushTarget& target, std::shared_ptr<prometheus::Registry> registry,
                 std::chrono::milliseconds bound);

// Whether a push that was given up is still running: the process must then end without its
// exit handlers.
bool PushLeftRunning();

}  // namespace orvik::metrics
