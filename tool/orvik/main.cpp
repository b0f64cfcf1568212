// orvik: brings the statistics store's schema into shape, then copies the user accounts into
// its registration log.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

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
// Cancelled by the first stop: the waits it ends at once (a cancellation is one atomic store,
// safe in a signal handler).
const orvik::mongos::Context stopContext = orvik::mongos::Context::Background().WithCancel();

// The first SIGTERM, SIGINT or SIGHUP asks the copy loop to stop after the page in flight and
// ends the waits that can be given up; a second one ends the process at once.
void onStop(int signal) {
  int none = 0;
  if (!stopSignal.compare_exchange_strong(none, signal)) ::_exit(128 + signal);
  stopContext.Cancel();
}

void installSignals() {
  struct sigaction action {};
  action.sa_handler = onStop;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  // A closed terminal stops the run as an operator's stop does.
  ::sigaction(SIGHUP, &action, nullptr);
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

// A text as one line: its control characters (a newline or a NUL in a server's message, say)
// escaped, so that a reader of standard error sees one message as one line, all of it.
std::string oneLine(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      line += fmt::format("\\x{:02x}", c);
    } else {
      line += static_cast<char>(c);
    }
  }
  return line;
}

// The exit status of a failed start-up: an index that could not be created stops the run
// with the package's message on standard error, nothing else runs after it.
int failedStart(const orvik::model::InitFailure& failure) {
  if (failure.indexStop) {
    write(STDERR_FILENO, oneLine(failure.err.Text()) + "\n");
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

// The arguments, or what is wrong with them: a line that names the argument.
struct Parsed {
  Arguments args;
  std::string error;
};

Parsed parse(int argc, char** argv) {
  Parsed parsed;
  Arguments& args = parsed.args;
  const std::vector<std::string_view> given(argv + 1, argv + argc);
  auto refuse = [&](std::string error) {
    parsed.error = std::move(error);
    return parsed;
  };
  for (std::string_view arg : given) {
    if ((arg == "--help" || arg == "--version") && given.size() > 1) {
      return refuse("orvik: '" + std::string(arg) + "' takes no other argument");
    }
  }
  if (given.size() == 1 && (given[0] == "--help" || given[0] == "--version")) {
    args.mode = given[0] == "--help" ? Arguments::Mode::Help : Arguments::Mode::Version;
    return parsed;
  }
  bool seenResume = false, seenVerify = false, seenNoProgress = false;
  for (std::string_view arg : given) {
    bool* seen = arg == "--resume"        ? &seenResume
                 : arg == "--verify"      ? &seenVerify
                 : arg == "--no-progress" ? &seenNoProgress
                                          : nullptr;
    if (seen == nullptr) return refuse("orvik: unknown argument '" + std::string(arg) + "'");
    if (*seen) return refuse("orvik: '" + std::string(arg) + "' given twice");
    *seen = true;
  }
  if (seenResume && seenVerify) return refuse("orvik: '--resume' and '--verify' cannot go together");
  args.mode = seenVerify ? Arguments::Mode::Verify : Arguments::Mode::Copy;
  args.resume = seenResume;
  args.progress = !seenNoProgress;
  return parsed;
}

// Descriptors 0, 1 and 2 that the process was started without are opened on /dev/null, before
// anything else opens one: a store connection must never be taken for standard output. Returns
// whether standard output was among them.
bool openClosedStandardDescriptors() {
  bool stdoutClosed = false;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one: those below it are open.
    if (::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) != fd) continue;
    stdoutClosed = stdoutClosed || fd == STDOUT_FILENO;
  }
  if (stdoutClosed) write(STDERR_FILENO, "orvik: standard output is closed: its lines are lost\n");
  return stdoutClosed;
}

bool stdoutClosed = false;

// The status of a run that ended: a stop asked for gives 128 + the signal, whether or not the run
// also failed; else a failure gives 1, a complete run 0, or 74 when its output was lost.
int ended(bool failed) {
  if (int signal = stopSignal.load()) return 128 + signal;
  if (failed) return EXIT_FAILURE;
  return orvik::log::StdoutLost() || stdoutClosed ? kOutputLost : EXIT_SUCCESS;
}

// A stop asked for during start-up ends the run before its first page.
bool stoppedAtStart(int64_t skip) {
  const int signal = stopSignal.load();
  if (signal == 0) return false;
  orvik::log::Error("SyncUserInfo stopped",
                    {orvik::log::Any("signal", signal), orvik::log::Any("skip", skip)});
  return true;
}

int copy(const Arguments& args) {
  installSignals();
  if (auto failure = orvik::initMongoDB()) return failedStart(failure);
  if (stoppedAtStart(orvik::service::kStartSkip)) return ended(true);
  setLocalZone();
  orvik::service::SyncOptions options{
      .resume = args.resume, .stop = &stopSignal, .stopContext = &stopContext, .progress = args.progress};
  return ended(static_cast<bool>(orvik::service::SyncUserInfo(options)));
}

// A read-only run: both stores connected, nothing created, nothing printed but the log.
int verify(const Arguments& args) {
  installSignals();
  if (orvik::model::ConnectStores()) return EXIT_FAILURE;
  if (stoppedAtStart(orvik::service::kStartSkip)) return ended(true);
  if (orvik::models::registermod::Bind()) return EXIT_FAILURE;
  setLocalZone();
  auto [report, err] = orvik::service::VerifyUserInfo(
      {.stop = &stopSignal, .stopContext = &stopContext, .progress = args.progress});
  return ended(err || report.missing > 0 || report.duplicated > 0);
}

// Ends the process. A page read abandoned by a stop or a failure may still wait on a store that
// stopped answering: the process then ends without running exit handlers, which would wait for
// it or take its connection away under it. Every line was written unbuffered.
[[noreturn]] void exitWith(int status) {
  if (orvik::model::PageAhead::Abandoned()) ::_exit(status);
  std::exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  stdoutClosed = openClosedStandardDescriptors();
  const Parsed parsed = parse(argc, argv);
  if (!parsed.error.empty()) {
    // The argument may hold anything.
    write(STDERR_FILENO, oneLine(parsed.error) + "\nTry 'orvik --help' for the arguments it takes.\n");
    return kUsage;
  }
  const Arguments* args = &parsed.args;
  switch (args->mode) {
    case Arguments::Mode::Help: write(STDOUT_FILENO, orvik::HelpText()); return EXIT_SUCCESS;
    case Arguments::Mode::Version: write(STDOUT_FILENO, "orvik " ORVIK_VERSION "\n"); return EXIT_SUCCESS;
    case Arguments::Mode::Verify: exitWith(verify(*args));
    case Arguments::Mode::Copy: exitWith(copy(*args));
  }
  return kUsage;
}
