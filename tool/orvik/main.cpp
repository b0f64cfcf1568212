// orvik: brings the statistics store's schema into shape, then copies the user accounts into
// its registration log. Parses the arguments, runs the mode they ask for and exits.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tool/orvik/run.hpp"
#include "tool/orvik/usage.hpp"

#ifndef ORVIK_VERSION
#define ORVIK_VERSION "0.0.0"
#endif

namespace {

constexpr int kUsage = 64;

struct Arguments {
  enum class Mode { Copy, Verify, Help, Version } mode = Mode::Copy;
  bool resume = false;
  bool incremental = false;
  bool progress = true;
  orvik::MetricsOptions metrics{};
};

// The arguments, or what is wrong with them: a line that names the argument.
struct Parsed {
  Arguments args;
  std::string error;
};

// The options that take a value, given as "--name VALUE" or "--name=VALUE".
struct ValueOption {
  std::string_view name;
  std::string orvik::MetricsOptions::*into;
};
constexpr ValueOption kValueOptions[] = {
    {"--metrics-file", &orvik::MetricsOptions::file},
    {"--metrics-push", &orvik::MetricsOptions::pushUrl},
};

// The job's few threads mostly wait on the stores and take turns with the pages' memory. With one
// malloc arena, a page's memory is reused by whichever thread handles the next one, where an
// arena for each thread kept its own (peak RSS of a copy 40 MiB instead of 43 to 50); with the
// page-sized buffers kept in that arena and not given back between pages, the pages are not
// faulted in anew each time (7000 minor faults instead of 21000). An operator's own settings of
// malloc hold.
void tuneMalloc() {
  if (std::getenv("GLIBC_TUNABLES") != nullptr) return;
  struct Setting {
    const char* variable;
    int param;
    int value;
  };
  constexpr int kMiB = 1 << 20;
  for (const Setting& s : {Setting{"MALLOC_ARENA_MAX", M_ARENA_MAX, 1},
                           Setting{"MALLOC_MMAP_THRESHOLD_", M_MMAP_THRESHOLD, 32 * kMiB},
                           Setting{"MALLOC_TRIM_THRESHOLD_", M_TRIM_THRESHOLD, 64 * kMiB}}) {
    if (std::getenv(s.variable) == nullptr) mallopt(s.param, s.value);
  }
}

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
  bool seenResume = false, seenIncremental = false, seenVerify = false, seenNoProgress = false;
  std::vector<std::string_view> seenValues;
  for (std::size_t i = 0; i < given.size(); ++i) {
    const std::string_view arg = given[i];
    const auto valued =
        std::find_if(std::begin(kValueOptions), std::end(kValueOptions), [&](const ValueOption& o) {
          return arg == o.name || (arg.starts_with(o.name) && arg.substr(o.name.size()).starts_with('='));
        });
    if (valued != std::end(kValueOptions)) {
      const std::string name(valued->name);
      if (std::find(seenValues.begin(), seenValues.end(), valued->name) != seenValues.end()) {
        return refuse("orvik: '" + name + "' given twice");
      }
      seenValues.push_back(valued->name);
      std::string_view value;
      if (arg.size() > valued->name.size()) {
        value = arg.substr(valued->name.size() + 1);
      } else if (i + 1 < given.size()) {
        value = given[++i];
      } else {
        return refuse("orvik: '" + name + "' needs a value");
      }
      if (value.empty()) return refuse("orvik: '" + name + "' is given an empty value");
      args.metrics.*valued->into = std::string(value);
      continue;
    }
    bool* seen = arg == "--resume"        ? &seenResume
                 : arg == "--incremental" ? &seenIncremental
                 : arg == "--verify"      ? &seenVerify
                 : arg == "--no-progress" ? &seenNoProgress
                                          : nullptr;
    if (seen == nullptr) return refuse("orvik: unknown argument '" + std::string(arg) + "'");
    if (*seen) return refuse("orvik: '" + std::string(arg) + "' given twice");
    *seen = true;
  }
  if (seenResume && seenVerify) return refuse("orvik: '--resume' and '--verify' cannot go together");
  if (seenIncremental && (seenResume || seenVerify)) {
    return refuse(std::string("orvik: '--incremental' and '") + (seenResume ? "--resume" : "--verify") +
                  "' cannot go together");
  }
  args.mode = seenVerify ? Arguments::Mode::Verify : Arguments::Mode::Copy;
  args.resume = seenResume;
  args.incremental = seenIncremental;
  args.progress = !seenNoProgress;
  return parsed;
}

// The metrics settings fill what the arguments left out. A setting that is set but empty is a
// mistake in a settings file: returns the line that refuses it, empty when all is well.
std::string metricsSettings(orvik::MetricsOptions& metrics) {
  const std::pair<const char*, std::string*> settings[] = {
      {"ORVIK_METRICS_FILE", &metrics.file},
      {"ORVIK_METRICS_PUSH_URL", &metrics.pushUrl},
  };
  for (const auto& [name, into] : settings) {
    const char* value = std::getenv(name);
    if (value == nullptr) continue;
    if (*value == '\0')
      return std::string("orvik: ") + name + " is set but empty: give it a value, or unset it";
    if (into->empty()) *into = value;
  }
  return {};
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
  if (stdoutClosed) orvik::WriteAll(STDERR_FILENO, "orvik: standard output is closed: its lines are lost\n");
  return stdoutClosed;
}

}  // namespace

int main(int argc, char** argv) {
  tuneMalloc();
  const bool outputLost = openClosedStandardDescriptors();
  const Parsed parsed = parse(argc, argv);
  if (!parsed.error.empty()) {
    // The argument may hold anything.
    orvik::WriteAll(STDERR_FILENO,
                    orvik::OneLine(parsed.error) + "\nTry 'orvik --help' for the arguments it takes.\n");
    return kUsage;
  }
  Arguments args = parsed.args;
  if (args.mode == Arguments::Mode::Copy || args.mode == Arguments::Mode::Verify) {
    if (std::string refused = metricsSettings(args.metrics); !refused.empty()) {
      orvik::WriteAll(STDERR_FILENO, refused + "\n");
      return EXIT_FAILURE;
    }
  }
  const orvik::RunOptions options{.resume = args.resume,
                                  .incremental = args.incremental,
                                  .progress = args.progress,
                                  .outputLost = outputLost,
                                  .metrics = args.metrics};
  switch (args.mode) {
    case Arguments::Mode::Help: orvik::WriteAll(STDOUT_FILENO, orvik::HelpText()); return EXIT_SUCCESS;
    case Arguments::Mode::Version:
      orvik::WriteAll(STDOUT_FILENO, "orvik " ORVIK_VERSION "\n");
      return EXIT_SUCCESS;
    case Arguments::Mode::Verify: orvik::Exit(orvik::RunVerify(options));
    case Arguments::Mode::Copy: orvik::Exit(orvik::RunCopy(options));
  }
  return kUsage;
}
