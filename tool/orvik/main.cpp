// orvik: brings the statistics store's schema into shape, then copies the user accounts into
// its registration log.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "common/log/log.hpp"
#include "tool/orvik/entry.hpp"
#include "tool/orvik/service/service.hpp"

#ifndef ORVIK_VERSION
#define ORVIK_VERSION "0.0.0"
#endif

namespace {

constexpr int kIndexStop = 2;
constexpr int kUsage = 64;
// The run completed, but standard output was closed or full: its lines are lost.
constexpr int kOutputLost = 74;

constexpr std::string_view kUsageText =
    "usage: orvik [--resume | --help | --version]\n"
    "\n"
    "Creates the statistics store's indexes, then copies the user accounts after the first\n"
    "130000 into its registration log, 10000 a page.\n"
    "\n"
    "  --resume   count registrations already stored as copied (re-run after a failure)\n"
    "  --help     show this text\n"
    "  --version  show the version\n"
    "\n"
    "settings:\n"
    "  ORVIK_USER_STORE_URL  user store connection string (default mongodb://127.0.0.1:27017/users)\n"
    "  ORVIK_STAT_STORE_URL  statistics store connection string (default mongodb://127.0.0.1:27017/stat)\n"
    "\n"
    "exit status: 0 complete; 1 start-up or copy failure; 2 an index could not be created;\n"
    "64 usage error; 74 complete but standard output lost; 128+N stopped by signal N.\n";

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

int run(bool resume) {
  installSignals();
  if (auto failure = orvik::initMongoDB()) return failedStart(failure);
  setLocalZone();
  orvik::service::SyncOptions options{.resume = resume, .stop = &stopSignal};
  if (orvik::service::SyncUserInfo(options)) {
    int signal = stopSignal.load();
    return signal != 0 ? 128 + signal : EXIT_FAILURE;
  }
  return orvik::log::StdoutLost() ? kOutputLost : EXIT_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 1) return run(false);
  const std::string_view arg = argv[1];
  if (argc == 2 && arg == "--resume") return run(true);
  if (argc == 2 && arg == "--help") return write(STDOUT_FILENO, kUsageText), EXIT_SUCCESS;
  if (argc == 2 && arg == "--version") return write(STDOUT_FILENO, "orvik " ORVIK_VERSION "\n"), EXIT_SUCCESS;
  write(STDERR_FILENO, kUsageText);
  return kUsage;
}
