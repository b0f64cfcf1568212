#include "tool/orvik/run.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "common/log/log.hpp"
#include "tool/orvik/entry.hpp"
#include "tool/orvik/metrics/outputs.hpp"
#include "tool/orvik/service/service.hpp"
#include "tool/orvik/usage.hpp"

namespace orvik {

namespace {

constexpr int kIndexStop = 2;
// --verify could not check every account: a read failed, or an account cannot be read.
constexpr int kVerifyIncomplete = 3;
// The run completed, but standard output was closed or full: its lines are lost.
constexpr int kOutputLost = 74;

// The run's stop: cancelled by the first stop signal, which it keeps as its cause. Every wait of
// the run ends with it, start-up included (a cancellation is atomic, safe in a signal handler).
// Made before main and never destroyed: a signal may come at any moment, while the exit
// handlers run included.
const mongos::Context& stopContext = *new mongos::Context(mongos::Context::Background().WithCancel());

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
  for (const StopSignal& stop : StopSignals()) {
    // A signal the parent left ignored stays so, as a shell's children keep it: nohup's
    // SIGHUP, the SIGINT of a background job.
    struct sigaction inherited {};
    if (::sigaction(stop.number, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    ::sigaction(stop.number, &action, nullptr);
  }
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

service::SyncOptions syncOptions(const RunOptions& options, RunReport& report) {
  return {.resume = options.resume,
          .incremental = options.incremental,
          .stop = &stopContext,
          .progress = options.progress,
          .counts = report.counts(),
          .afterPage = [&report] { report.PageDone(); }};
}

// A metrics file or gateway that cannot be used ends the run before anything is contacted.
bool refused(const RunReport& report) {
  const std::string why = report.Refusal();
  if (why.empty()) return false;
  WriteAll(STDERR_FILENO, "orvik: " + OneLine(why) + "\n");
  return true;
}

// The run's status, once its metrics are written and pushed.
int reported(RunReport& report, int status) {
  report.Ended(status);
  return status;
}

// How long the walk takes, from its start to the end of this value's scope.
class WalkTimer {
 public:
  explicit WalkTimer(RunReport& report) : report_(report) {}
  ~WalkTimer() { report_.Walked(std::chrono::steady_clock::now() - start_); }

 private:
  RunReport& report_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace

int RunCopy(const RunOptions& options) {
  RunReport report(options.metrics, options.incremental ? "incremental" : options.resume ? "resume" : "copy");
  if (refused(report)) return EXIT_FAILURE;
  installSignals();
  model::StartupTimes times;
  const model::InitFailure failure = initMongoDB(stopContext, &times);
  report.Started(times);
  // An index creation that failed by itself is reported even when a stop came meanwhile; the
  // stop then wins the status.
  const int failedWith = failure && !failure.err.IsCancelled() ? failedStart(failure) : EXIT_SUCCESS;
  if (stoppedAtStart()) return reported(report, ended(true, options));
  if (failure) return reported(report, failedWith);
  setLocalZone();
  const bool failed = [&] {
    WalkTimer timer(report);
    return static_cast<bool>(service::SyncUserInfo(syncOptions(options, report)));
  }();
  return reported(report, ended(failed, options));
}

int RunVerify(const RunOptions& options) {
  RunReport report(options.metrics, "verify");
  if (refused(report)) return EXIT_FAILURE;
  installSignals();
  model::StartupTimes times;
  const model::InitFailure failure = model::InitVerify(stopContext, &times);
  report.Started(times);
  if (stoppedAtStart()) return reported(report, ended(true, options));
  if (failure) return reported(report, EXIT_FAILURE);
  setLocalZone();
  auto [found, err] = [&] {
    WalkTimer timer(report);
    return service::VerifyUserInfo(syncOptions(options, report));
  }();
  report.Verified(found);
  if (err && stopSignal() == 0) return reported(report, kVerifyIncomplete);
  return reported(report, ended(err || found.missing > 0 || found.duplicated > 0, options));
}

void Exit(int status) {
  // A store call or a push left running at a stop or a failure must not meet the exit handlers.
  if (mongos::CallsLeftRunning() > 0 || metrics::PushLeftRunning()) {
    // The driver's shared-memory counters file is removed by its exit handler, which does not
    // run here: left behind, it would make a later process of the same number fall back to
    // counters of its own with a warning on standard error.
    ::shm_unlink(fmt::format("/mongoc-{}", ::getpid()).c_str());
    ::_exit(status);
  }
  std::exit(status);
}

}  // namespace orvik
