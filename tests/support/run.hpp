// Runs the built orvik binary with chosen settings and captures what it printed.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace orvik::testing {

struct RunResult {
  int status = -1;  // exit status, or -1 when the process did not exit normally
  int signal = 0;   // the signal that ended it, if one did
  std::string out;
  std::string err;
  double seconds = 0;
  std::vector<std::string> OutLines() const;
};

struct RunOptions {
  std::vector<std::string> args;
  // Called with the process id and each whole line of standard output as it arrives.
  std::function<void(int pid, const std::string& line)> onLine;
  // Called with the process id once it runs.
  std::function<void(int pid)> onStart;
  // Standard output goes to this file instead of the captured pipe ("/dev/full").
  std::string stdoutPath;
  // Standard error is a pseudo-terminal, whose output is captured as `err`, of this many
  // columns (0: the system's default), with TERM set to `term` ("": unset).
  bool stderrTerminal = false;
  // With stderrTerminal, standard output goes to the same terminal, as in an operator's shell;
  // `err` then holds both, in the order written.
  bool sharedTerminal = false;
  unsigned short columns = 0;
  std::string term = "xterm";
  // Standard output is closed when orvik starts.
  bool closeStdout = false;
  // Settings set, but to the empty text.
  std::vector<std::string> emptySettings;
  // Signals orvik starts with ignored, as nohup leaves SIGHUP or a shell a background job's
  // SIGINT and SIGQUIT.
  std::vector<int> ignoredSignals;
  // JOURNAL_STREAM names standard output, as systemd sets it for a unit whose output goes to
  // the journal; `journalElsewhere` names another stream instead.
  bool journalStream = false;
  bool journalElsewhere = false;
};

// Runs ORVIK_BINARY with the environment of the test plus `env` (an empty value unsets).
RunResult RunOrvik(const std::map<std::string, std::string>& env, const RunOptions& options = {});

}  // namespace orvik::testing
