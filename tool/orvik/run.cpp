#include "tool/orvik/run.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/log/log.hpp"
#include "tool/orvik/entry.hpp"
#include "tool/orvik/service/service.hpp"
#include "tool/orvik/usage.hpp"

namespace orvik {

namespace {

constexpr int kIndexStop = 2;
// The run completed, but standard output was closed or full: its lines are lost.
constexpr int kOutputLost = 74;

// The run's stop: cancelled by the first stop signal, which it keeps as its cause. Every wait of
// the run ends with it, start-up included (a cancellation is atomic, safe in a signal handler).
const mongos::Context stopContext = mongos::Context::Background().WithCancel();

// The first stop signal asks the run to stop after the page in flight and ends the waits that
// can be given up; a second one ends the process at once.
void onStop(int signal) {
  if (!stopContext.Cancel(signal)) ::_exit(128 + signal);
}

int stopSignal() { return stopContext.CancelCause(); }

void installSignals() {
  struct sigaction action {};
  action.sa_handler = onStop;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const StopSignal& stop : StopSignals()) ::sigaction(stop.number, &action, nullptr);
  // A closed output is reported by the logger; the copy goes on.
  ::signal(SIGPIPE, SIG_IGN);
}

// Times of later log lines and decoded store times are shown in this zone; without the zone
// data the C library falls back to UTC.
void setLocalZone() {
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
}

// The status of a run that ended: a stop asked for gives 128 + the signal, whether or not the run
// also failed; else a failure gives 1, a complete run 0, or 74 when its output was lost.
int ended(bool failed, const RunOptions& options) {
  if (int signal = stopSignal()) return 128 + signal;
  if (failed) return EXIT_FAILURE;
  return log::StdoutLost() || options.outputLost ? kOutputLost : EXIT_SUCCESS;
}

// A stop asked for during start-up ends the run before its first page, whatever the start-up
// failed with: the stop wins the status.
bool stoppedAtStart() {
  const int signal = stopSignal();
  if (signal == 0) return false;
  log::Error("SyncUserInfo stopped", {log::Any("signal", signal), log::Any("skip", service::kStartSkip)});
  return true;
}

// The exit status of a failed start-up: an index that could not be created stops the run with
// the package's message on standard error, nothing else runs after it.
int failedStart(const model::InitFailure& failure) {
  if (failure.indexStop) {
    WriteAll(STDERR_FILENO, OneLine(failure.err.Text()) + "\n");
    return kIndexStop;
  }
  return EXIT_FAILURE;
}

service::SyncOptions syncOptions(const RunOptions& options) {
  return {.resume = options.resume, .stop = &stopContext, .progress = options.progress};
}

}  // namespace

int RunCopy(const RunOptions& options) {
  installSignals();
  const model::InitFailure failure = initMongoDB(stopContext);
  // An index creation that failed by itself is reported even when a stop came meanwhile; the
  // stop then wins the status.
  const int failedWith = failure && !failure.err.IsCancelled() ? failedStart(failure) : EXIT_SUCCESS;
  if (stoppedAtStart()) return ended(true, options);
  if (failure) return failedWith;
  setLocalZone();
  return ended(static_cast<bool>(service::SyncUserInfo(syncOptions(options))), options);
}

int RunVerify(const RunOptions& options) {
  installSignals();
  const model::InitFailure failure = model::InitVerify(stopContext);
  if (stoppedAtStart()) return ended(true, options);
  if (failure) return EXIT_FAILURE;
  setLocalZone();
  auto [report, err] = service::VerifyUserInfo(syncOptions(options));
  return ended(err || report.missing > 0 || report.duplicated > 0, options);
}

void Exit(int status) {
  // A store call left running at a stop or a failure must not meet the exit handlers.
  if (mongos::CallsLeftRunning() > 0) ::_exit(status);
  std::exit(status);
}

}  // namespace orvik
