// orvik: brings the statistics store's schema into shape, then copies the user accounts into
// its registration log.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>
#include <vector>

#include "common/log/log.hpp"
#include "models/registermod/register.hpp"
#include "tool/orvik/entry.hpp"
#include "tool/orvik/service/service.hpp"
#include "tool/orvik/usage.hpp"

#ifndef ORVIK_VERSION
#define ORVIK_VERSION "0.0.0"
#endif

namespace {

constexpr int kIndexStop = 2;
constexpr int kUsage = 64;
// The run completed, but standard output was closed or full: its lines are lost.
constexpr int kOutputLost = 74;

std::atomic<int> stopSignal{0};

// The first SIGTERM or SIGINT asks the copy loop to stop after the page in flight; a second
// one ends the process at once.
void onStop(int signal) {
  int none = 0;
  if (!stopSignal.compare_exchange_strong(none, signal)) ::_exit(128 + signal);
}

void installSignals() {
  struct sigaction action {};
  action.sa_handler = onStop;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  // A closed output is reported by the logger; the copy goes on.
  ::signal(SIGPIPE, SIG_IGN);
}

void write(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The exit status of a failed start-up: an index that could not be created stops the run
// with the package's message on standard error, nothing else runs after it.
int failedStart(const orvik::model::InitFailure& failure) {
  if (failure.indexStop) {
    write(STDERR_FILENO, failure.err.Text() + "\n");
    return kIndexStop;
  }
  return EXIT_FAILURE;
}

// Times of later log lines and decoded store times are shown in this zone; without the zone
// data the C library falls back to UTC.
void setLocalZone() {
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
}

struct Arguments {
  enum class Mode { Copy, Verify, Help, Version } mode = Mode::Copy;
  bool resume = false;
  bool progress = true;
};

// The arguments, or none when they are not the job's own.
std::optional<Arguments> parse(int argc, char** argv) {
  Arguments args;
  const std::vector<std::string_view> given(argv + 1, argv + argc);
  if (given.size() == 1 && (given[0] == "--help" || given[0] == "--version")) {
    args.mode = given[0] == "--help" ? Arguments::Mode::Help : Arguments::Mode::Version;
    return args;
  }
  bool seenResume = false, seenVerify = false, seenNoProgress = false;
  for (std::string_view arg : given) {
    bool* seen = arg == "--resume"        ? &seenResume
                 : arg == "--verify"      ? &seenVerify
                 : arg == "--no-progress" ? &seenNoProgress
                                          : nullptr;
    if (seen == nullptr || *seen) return std::nullopt;
    *seen = true;
  }
  if (seenResume && seenVerify) return std::nullopt;
  args.mode = seenVerify ? Arguments::Mode::Verify : Arguments::Mode::Copy;
  args.resume = seenResume;
  args.progress = !seenNoProgress;
  return args;
}

int copy(const Arguments& args) {
  installSignals();
  if (auto failure = orvik::initMongoDB()) return failedStart(failure);
  setLocalZone();
  orvik::service::SyncOptions options{.resume = args.resume, .stop = &stopSignal, .progress = args.progress};
  if (orvik::service::SyncUserInfo(options)) {
    int signal = stopSignal.load();
    return signal != 0 ? 128 + signal : EXIT_FAILURE;
  }
  return orvik::log::StdoutLost() ? kOutputLost : EXIT_SUCCESS;
}

// A read-only run: both stores connected, nothing created, nothing printed but the log.
int verify(const Arguments& args) {
  installSignals();
  if (orvik::model::ConnectStores()) return EXIT_FAILURE;
  orvik::models::registermod::Bind();
  setLocalZone();
  auto [report, err] = orvik::service::VerifyUserInfo({.stop = &stopSignal, .progress = args.progress});
  if (err) {
    int signal = stopSignal.load();
    return signal != 0 ? 128 + signal : EXIT_FAILURE;
  }
  if (report.missing > 0) return EXIT_FAILURE;
  return orvik::log::StdoutLost() ? kOutputLost : EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Arguments> args = parse(argc, argv);
  if (!args) {
    write(STDERR_FILENO, orvik::HelpText());
    return kUsage;
  }
  switch (args->mode) {
    case Arguments::Mode::Help: write(STDOUT_FILENO, orvik::HelpText()); return EXIT_SUCCESS;
    case Arguments::Mode::Version: write(STDOUT_FILENO, "orvik " ORVIK_VERSION "\n"); return EXIT_SUCCESS;
    case Arguments::Mode::Verify: return verify(*args);
    case Arguments::Mode::Copy: return copy(*args);
  }
  return kUsage;
}
