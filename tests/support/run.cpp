#include "tests/support/run.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <sstream>

namespace orvik::testing {

namespace {

// Reads both pipes to their ends without letting either fill up, handing each new whole line
// of the first to `onLine`.
void readBoth(int outFd, int errFd, std::string& out, std::string& err,
              const std::function<void(const std::string&)>& onLine) {
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    if (::poll(fds, 2, -1) < 0) return;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        const std::size_t before = sinks[i]->size();
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
        if (i == 0 && onLine) {
          std::size_t start = sinks[i]->rfind('\n', before == 0 ? 0 : before - 1);
          start = start == std::string::npos || before == 0 ? 0 : start + 1;
          for (auto end = sinks[i]->find('\n', start); end != std::string::npos;
               start = end + 1, end = sinks[i]->find('\n', start)) {
            onLine(sinks[i]->substr(start, end - start));
          }
        }
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

}  // namespace

std::vector<std::string> RunResult::OutLines() const {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

RunResult RunOrvik(const std::map<std::string, std::string>& env, const RunOptions& options) {
  int outPipe[2], errPipe[2];
  RunResult result;
  if (::pipe(outPipe) != 0) return result;
  // A terminal's two ends stand where the pipe's would: read from the first, written by the child.
  winsize size{};
  size.ws_row = 24;
  size.ws_col = options.columns;
  if (options.stderrTerminal
          ? ::openpty(&errPipe[0], &errPipe[1], nullptr, nullptr, options.columns > 0 ? &size : nullptr) != 0
          : ::pipe(errPipe) != 0) {
    return result;
  }
  auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    // A counters file of the driver that a killed earlier process of this number left behind
    // would make the driver warn on standard error as it loads.
    ::unlink(("/dev/shm/mongoc-" + std::to_string(::getpid())).c_str());
    ::dup2(outPipe[1], STDOUT_FILENO);
    if (!options.stdoutPath.empty()) {
      int fd = ::open(options.stdoutPath.c_str(), O_WRONLY);
      if (fd >= 0) ::dup2(fd, STDOUT_FILENO), ::close(fd);
    }
    ::dup2(errPipe[1], STDERR_FILENO);
    if (options.stderrTerminal && options.sharedTerminal) ::dup2(errPipe[1], STDOUT_FILENO);
    ::close(outPipe[0]), ::close(outPipe[1]), ::close(errPipe[0]), ::close(errPipe[1]);
    for (const auto& [key, value] : env) {
      if (value.empty()) {
        ::unsetenv(key.c_str());
      } else {
        ::setenv(key.c_str(), value.c_str(), 1);
      }
    }
    for (const auto& name : options.emptySettings) ::setenv(name.c_str(), "", 1);
    if (options.stderrTerminal) {
      if (options.term.empty()) {
        ::unsetenv("TERM");
      } else {
        ::setenv("TERM", options.term.c_str(), 1);
      }
    }
    if (options.closeStdout) ::close(STDOUT_FILENO);
    for (int signal : options.ignoredSignals) ::signal(signal, SIG_IGN);
    if (options.journalStream || options.journalElsewhere) {
      struct stat out {};
      ::fstat(options.journalElsewhere ? STDERR_FILENO : STDOUT_FILENO, &out);
      ::setenv("JOURNAL_STREAM", (std::to_string(out.st_dev) + ":" + std::to_string(out.st_ino)).c_str(), 1);
    }
    std::vector<char*> argv{const_cast<char*>(ORVIK_BINARY)};
    for (const auto& arg : options.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(ORVIK_BINARY, argv.data());
    ::_exit(127);
  }
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  if (options.onStart) options.onStart(pid);
  readBoth(outPipe[0], errPipe[0], result.out, result.err, [&](const std::string& line) {
    if (options.onLine) options.onLine(pid, line);
  });
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

}  // namespace orvik::testing
