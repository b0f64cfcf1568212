#include "tests/support/peer.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <thread>

namespace orvik::testing {

FaultPeer::FaultPeer(const std::string& rulesJson) {
  char pattern[] = "/tmp/orvik-peer-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary folder for the peer");
  dir_ = pattern;
  std::ofstream(dir_ + "/rules.json") << rulesJson;
  const std::string script = std::string(ORVIK_SOURCE_DIR) + "/tests/peer/fault_peer.py";
  const std::string rules = dir_ + "/rules.json", portFile = dir_ + "/port", log = dir_ + "/log";
  std::ofstream(log).flush();
  pid_ = ::fork();
  if (pid_ == 0) {
    // Debian's python3 carries the peer's library, whatever python3 comes first on PATH.
    ::execl("/usr/bin/python3", "python3", script.c_str(), rules.c_str(), portFile.c_str(), log.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (int i = 0; i < 300; ++i) {
    std::ifstream in(portFile);
    if (in >> port_) return;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("the fault peer ended before it listened");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("the fault peer did not listen within 15 s");
}

void FaultPeer::Stop() {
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

FaultPeer::~FaultPeer() {
  Stop();
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string FaultPeer::Url(const std::string& database) const {
  return "mongodb://127.0.0.1:" + std::to_string(port_) + "/" + database + "?replicaSet=rs0";
}

namespace {

std::vector<std::string> linesOf(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

std::vector<std::string> FaultPeer::Commands() const { return linesOf(dir_ + "/log"); }

std::vector<mongos::Bson> FaultPeer::CommandDocuments() const {
  std::vector<mongos::Bson> docs;
  for (const auto& line : linesOf(dir_ + "/log.docs")) docs.push_back(mongos::Bson::FromJson(line));
  return docs;
}

int FaultPeer::Connections() const {
  auto ports = linesOf(dir_ + "/log.ports");
  return static_cast<int>(std::set<std::string>(ports.begin(), ports.end()).size());
}

int FaultPeer::AppConnections() const {
  auto ports = linesOf(dir_ + "/log.cmdports");
  return static_cast<int>(std::set<std::string>(ports.begin(), ports.end()).size());
}

int FaultPeer::Count(const std::string& line) const {
  auto lines = Commands();
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

}  // namespace orvik::testing
