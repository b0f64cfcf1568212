/*
 * Collects one run's figures and publishes them as a metrics file and a gateway push. Started
 * comes first, since it reads the earlier file before the first write replaces it. The walk then
 * updates counts_ through the pointer from counts(), and figures() merges those counts into a copy
 * for each output. Ended comes last, adding the end time and exit status before the final write
 * and the push.
 */
#include "tool/orvik/report.hpp"

#include <chrono>
#include <fstream>
#include <sstream>

#include "common/log/log.hpp"
#include "models/schema.hpp"

namespace orvik {

namespace {

double unixSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

RunReport::RunReport(MetricsOptions options, std::string mode) : options_(std::move(options)) {
  // A parse error is not raised here; it stays in push_ until Refusal reports it.
  if (!options_.pushUrl.empty()) push_ = metrics::ParsePushUrl(options_.pushUrl);
  figures_.mode = std::move(mode);
  figures_.startSeconds = unixSeconds();
}

std::string RunReport::Refusal() const {
  if (!options_.file.empty()) {
    if (std::string why = metrics::UnwritableFolder(options_.file); !why.empty()) return why;
  }
  if (!options_.pushUrl.empty()) {
    // The address may hold a password: only what is wrong with it is said.
    if (!push_.error.empty()) return "the Pushgateway address is refused: " + push_.error;
  }
  return {};
}

void RunReport::phase(const char* name, std::chrono::steady_clock::duration took) {
  // Stored as fractional seconds: 1500 ms becomes 1.5.
  figures_.phases.emplace_back(name, std::chrono::duration<double>(took).count());
}

void RunReport::Started(const model::StartupTimes& times) {
  if (!enabled()) return;
  // The path was found to be a regular file or nothing (Refusal): an earlier run's successes
  // are carried into this run's figures.
  if (!options_.file.empty()) {
    std::ifstream earlier(options_.file);
    std::stringstream text;
    text << earlier.rdbuf();
    // A missing file leaves the text empty, so a first run takes the same path.
    figures_.lastSuccess = metrics::LastSuccesses(text.str());
  }
  if (times.connect) phase("connect", *times.connect);
  if (times.indexes) phase("indexes", *times.indexes);
  figures_.indexConflicts = models::ToleratedIndexConflicts();
  write();
}

void RunReport::PageDone() { write(); }

void RunReport::Verified(const service::VerifyReport& report) {
  figures_.verify = metrics::VerifyFigures{report.missing, report.duplicated, report.orphaned};
}

void RunReport::Walked(std::chrono::steady_clock::duration walkTime) {
  // The "resume" and "incremental" modes are also recorded under "copy".
  if (enabled()) phase(figures_.mode == "verify" ? "walk" : "copy", walkTime);
}

metrics::RunFigures RunReport::figures() const {
  metrics::RunFigures figures = figures_;
  figures.expected = counts_.expected;
  figures.walked = counts_.walked;
  figures.copied = counts_.copied;
  figures.present = counts_.present;
  figures.startedAfter = counts_.startedAfter;
  return figures;
}

void RunReport::write() {
  if (options_.file.empty()) return;
  const std::string failed = metrics::WriteAtomically(options_.file, metrics::Text(figures()));
  // Said once: a full disk would otherwise repeat it every page.
  if (failed.empty() || fileWarned_) return;
  // Later pages still try to write the file; only the warning is held back.
  fileWarned_ = true;
  log::Warn("metrics file not written", {log::Any("err", failed)});
}

void RunReport::Ended(int status) {
  if (!enabled()) return;
  figures_.endSeconds = unixSeconds();
  figures_.exitStatus = status;
  // Set before write() so that both outputs carry it; a nonzero status leaves the mode's earlier
  // success as it was.
  if (status == 0) figures_.lastSuccess[figures_.mode] = *figures_.endSeconds;
  write();
  if (options_.pushUrl.empty()) return;
  // Runs even when the file write failed, and waits at most kPushBound, 5 seconds.
  const metrics::PushOutcome pushed = metrics::Push(push_.target, figures(), kPushBound);
  if (!pushed.failed.empty()) {
    log::Warn("metrics push failed", {log::Any("err", pushed.failed)});
  } else if (!pushed.notCarried.empty()) {
    log::Warn("metrics pushed without the gateway's earlier last successes",
              {log::Any("err", pushed.notCarried)});
  }
}

}  // namespace orvik
