// What a run of the job tells a monitoring system: its figures, in the Prometheus text format
// that the node exporter's text-file collector reads and a Pushgateway takes.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace prometheus {
class Registry;
}  // namespace prometheus

namespace orvik::metrics {

// A verifying run's findings.
struct VerifyFigures {
  int64_t missing = 0;     // accounts without a registration
  int64_t duplicated = 0;  // accounts with more than one
  int64_t orphaned = 0;    // registrations whose account is gone
};

// One run as far as it went. A run still going has no end, status or success yet.
struct RunFigures {
  std::string mode;         // "copy", "resume", "incremental" or "verify"
  double startSeconds = 0;  // Unix time the run started
  std::optional<double> endSeconds{};
  std::optional<int> exitStatus{};
  // Each phase done so far and how long it took, in seconds: "connect", "indexes", then "copy"
  // (or "walk" for a verifying run).
  std::vector<std::pair<std::string, double>> phases{};
  int64_t expected = 0;        // accounts expected after the starting position, as the live line has them
  int64_t walked = 0;          // accounts of the pages done
  int64_t copied = 0;          // registrations this run stored
  int64_t present = 0;         // accounts whose registration was stored already (--resume)
  int64_t indexConflicts = 0;  // index conflicts tolerated during set-up
  std::optional<int64_t> startedAfter{};  // the account an incremental run started after
  std::optional<VerifyFigures> verify{};  // a verifying run's findings
  // When the last run of each mode that succeeded ended, in Unix time: carried over from the
  // file an earlier run wrote, so that a failed or killed run does not hide it.
  std::map<std::string, double> lastSuccess{};
};

// The last successes a metrics file written by an earlier run holds, by mode; empty when there
// is none or it cannot be read.
std::map<std::string, double> LastSuccesses(std::string_view text);

// The last successes a Pushgateway holds in the group job=`job`, instance=`instance`, by mode,
// read from its /api/v1/metrics answer; empty when the group has none.
std::map<std::string, double> GroupLastSuccesses(std::string_view json, std::string_view job,
                                                 std::string_view instance);

// Adds the successes of `earlier` that are later than those `into` has for their mode.
void CarryLastSuccesses(std::map<std::string, double>& into, const std::map<std::string, double>& earlier);

// The figures as a registry of gauges, every one labelled with the mode (the last successes
// with theirs), and orvik_build_info with the job's version.
std::shared_ptr<prometheus::Registry> Registry(const RunFigures& figures);

// The figures in the Prometheus text format, HELP and TYPE lines included.
std::string Text(const RunFigures& figures);

}  // namespace orvik::metrics
