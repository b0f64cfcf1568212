/*
 * Runs Python peer scripts as child processes and talks to them through files in a temporary
 * folder. The constructor writes the input, starts the script and waits for the port file; tests
 * then connect to those ports, steer the process with signals or lines in the control file, and
 * read back what it logged. Log readers open their file afresh on each call, so a later call sees
 * what has been added since.
 */
#include "tests/support/peer.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace orvik::testing {

namespace {

// A file that does not exist gives no lines, so a log the peer has not written yet counts as zero
// rather than as an error.
std::vector<std::string> linesOf(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int distinct(const std::string& path) {
  auto lines = linesOf(path);
  return static_cast<int>(std::set<std::string>(lines.begin(), lines.end()).size());
}

}  // namespace

PeerProcess::PeerProcess(const std::string& script, const std::string& input) {
  // Must be a writable array, because mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/orvik-peer-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary folder for the peer");
  dir_ = pattern;
  // The stream is a temporary and closes at the end of the statement, so the input is complete
  // before the script starts.
  std::ofstream(Path("input.json")) << input;
  const std::string source = std::string(ORVIK_SOURCE_DIR) + "/tests/peer/" + script;
  // The order is the scripts' command line: input, port file, log, control file.
  std::vector<std::string> args = {"python3",    source,      Path("input.json"),
                                   Path("port"), Path("log"), Path("control")};
  std::ofstream(Path("log")).flush();
  pid_ = ::fork();
  if (pid_ == 0) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // Debian's python3 carries the peer's library, whatever python3 comes first on PATH.
    ::execv("/usr/bin/python3", argv.data());
    ::_exit(127);
  }
  // 300 tries 50 ms apart make the 15 s named in the error below. A child that ends early is
  // noticed at the next try instead of after the full wait.
  for (int i = 0; i < 300; ++i) {
    std::ifstream in(Path("port"));
    std::string line;
    if (std::getline(in, line)) {
      std::istringstream words(line);
      // Ports keep the order of the line, and ReplicaSetPeer uses that position as the member's
      // number.
      for (int port; words >> port;) ports_.push_back(port);
      return;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("the peer " + script + " ended before it listened");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("the peer " + script + " did not listen within 15 s");
}

// Allows up to 5 s after SIGTERM, 100 polls of 50 ms, before SIGKILL. Setting pid_ to -1 turns
// later calls of Stop, Freeze and Thaw into no-ops.
void PeerProcess::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  for (int i = 0; i < 100 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

void PeerProcess::Freeze() const {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGSTOP);
  // The signal takes effect a moment later: until then the peer may still answer. Its state in
  // /proc ("T") tells when it is stopped.
  const std::string stat = "/proc/" + std::to_string(pid_) + "/stat";
  // Polls for at most one second, 200 times 5 ms, and then returns even if the stopped state was
  // not seen.
  for (int i = 0; i < 200; ++i) {
    std::ifstream in(stat);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The line reads like "4321 (python3) T 1 ...". The name may itself contain ")", so the last
    // one is taken, and the state letter stands two characters after it.
    const size_t close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'T') return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void PeerProcess::Thaw() const {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

// Thaw comes first because a stopped process does not act on SIGTERM until it is continued, and
// Stop would wait its full 5 s. The folder goes last, once the peer no longer writes there; the
// error code keeps a failed removal from throwing out of the destructor.
PeerProcess::~PeerProcess() {
  Thaw();
  Stop();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::vector<std::string> MemberLog::Commands() const { return linesOf(log_); }

std::vector<mongos::Bson> MemberLog::CommandDocuments() const {
  std::vector<mongos::Bson> docs;
  for (const auto& line : linesOf(log_ + ".docs")) docs.push_back(mongos::Bson::FromJson(line));
  return docs;
}

int MemberLog::Connections() const { return distinct(log_ + ".ports"); }

int MemberLog::AppConnections() const { return distinct(log_ + ".cmdports"); }

// Compares whole lines: "insert" does not count "insert startTransaction".
int MemberLog::Count(const std::string& line) const {
  auto lines = Commands();
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// PeerProcess is the first base in the class, so its folder exists when Path("log") is worked out
// for MemberLog. Swapping the bases would break that.
FaultPeer::FaultPeer(const std::string& rulesJson)
    : PeerProcess("fault_peer.py", rulesJson), MemberLog(Path("log")) {}

std::string FaultPeer::Url(const std::string& database) const {
  return "mongodb://127.0.0.1:" + std::to_string(ports().at(0)) + "/" + database + "?replicaSet=rs0";
}

// Member i logs to "log.i", one for each port reported, so process_ must be declared before
// members_ and be ready first.
ReplicaSetPeer::ReplicaSetPeer(const std::string& setJson) : process_("replica_set.py", setJson) {
  for (size_t i = 0; i < process_.ports().size(); ++i)
    members_.emplace_back(process_.Path("log." + std::to_string(i)));
}

std::string ReplicaSetPeer::Host(size_t i) const {
  return "127.0.0.1:" + std::to_string(process_.ports().at(i));
}

std::string ReplicaSetPeer::Url(const std::vector<size_t>& seeds, const std::string& database,
                                const std::string& options) const {
  std::string url = "mongodb://";
  for (size_t i = 0; i < seeds.size(); ++i) url += (i ? "," : "") + Host(seeds[i]);
  url += "/" + database;
  if (!options.empty()) url += "?" + options;
  return url;
}

// Opens in append mode so that earlier commands stay in the file, and ends each one with a
// newline.
void ReplicaSetPeer::Control(const std::string& line) const {
  std::ofstream(process_.Path("control"), std::ios::app) << line << "\n" << std::flush;
}

}  // namespace orvik::testing
