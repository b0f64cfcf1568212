// The run's metrics, when an operator asks for them: a file rewritten after each page and at the
// end, and a push to a Pushgateway at the end. Without either, nothing is counted or written.
#pragma once

#include <chrono>
#include <string>

#include "tool/orvik/metrics/outputs.hpp"
#include "tool/orvik/metrics/run_metrics.hpp"
#include "tool/orvik/model/init.hpp"
#include "tool/orvik/service/service.hpp"

namespace orvik {

// Where the metrics go: --metrics-file / ORVIK_METRICS_FILE, --metrics-push /
// ORVIK_METRICS_PUSH_URL; empty for none.
struct MetricsOptions {
  std::string file;
  std::string pushUrl;
};

class RunReport {
 public:
  // How long the end of a run waits for the Pushgateway.
  static constexpr std::chrono::seconds kPushBound{5};

  RunReport(MetricsOptions options, std::string mode);

  bool enabled() const { return !options_.file.empty() || !options_.pushUrl.empty(); }
  // What keeps the metrics from being written or pushed, found before anything is contacted:
  // a folder that cannot be written, a gateway address that does not parse. Empty when none.
  std::string Refusal() const;

  // Start-up's phase times, once it ended.
  void Started(const model::StartupTimes& times);
  // The walk's counts, kept up to date by the walk; null when no metrics are kept.
  service::WalkCounts* counts() { return enabled() ? &counts_ : nullptr; }
  // Writes the file after a page.
  void PageDone();
  // A verifying walk's findings.
  void Verified(const service::VerifyReport& report);
  // The walk ended, after `walkTime`.
  void Walked(std::chrono::steady_clock::duration walkTime);
  // Writes the file and pushes with the run's exit status; a failure of either is one WARN line
  // and changes nothing else.
  void Ended(int status);

 private:
  metrics::RunFigures figures() const;
  void write();
  void phase(const char* name, std::chrono::steady_clock::duration took);

  MetricsOptions options_;
  metrics::ParsedPushUrl push_;  // the gateway's address, read once
  metrics::RunFigures figures_;
  service::WalkCounts counts_;
  bool fileWarned_ = false;
};

}  // namespace orvik
