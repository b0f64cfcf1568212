// Scripted MongoDB wire peers on loopback ports: one member (tests/peer/fault_peer.py) or a
// whole deployment of several (tests/peer/replica_set.py).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "common/mongos/bson.hpp"

namespace orvik::testing {

// A peer process started from a script with a folder of its own, ended by Stop or at the end.
class PeerProcess {
 public:
  // Writes `input` to the folder's "input.json" and runs the script with that file, the port
  // file, the log path and the control file, then waits for the port file: one line of ports.
  PeerProcess(const std::string& script, const std::string& input);
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  ~PeerProcess();

  void Stop();
  // Freezes the peer as a store whose machine stopped would be (SIGSTOP): connections are still
  // accepted by the kernel, nothing is answered. Thaw() lets it go on.
  void Freeze() const;
  void Thaw() const;
  const std::vector<int>& ports() const { return ports_; }
  // A file of the peer's folder.
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  std::vector<int> ports_;
};

// What one member logged: the log files under `log` (see the peer scripts).
class MemberLog {
 public:
  explicit MemberLog(std::string log) : log_(std::move(log)) {}
  // Every command received so far, in order ("insert startTransaction", "commitTransaction").
  std::vector<std::string> Commands() const;
  // Every command document received so far, in order.
  std::vector<mongos::Bson> CommandDocuments() const;
  // How many connections have sent a handshake so far (monitoring and application ones).
  int Connections() const;
  // How many connections have sent a command other than a handshake so far.
  int AppConnections() const;
  // How many received commands read exactly `line`.
  int Count(const std::string& line) const;

 private:
  std::string log_;
};

class FaultPeer : private PeerProcess, public MemberLog {
 public:
  // Starts the peer with rules: a JSON list of {"command": name, "replies": [reply, ...]}.
  explicit FaultPeer(const std::string& rulesJson);

  // Ends the peer: its connections close and its port refuses new ones.
  using PeerProcess::Freeze;
  using PeerProcess::Stop;
  using PeerProcess::Thaw;

  // A connection string for a database on the peer (a replica-set member).
  std::string Url(const std::string& database) const;
};

// A deployment of several members; see tests/peer/replica_set.py for the set's JSON.
class ReplicaSetPeer {
 public:
  explicit ReplicaSetPeer(const std::string& setJson);

  // "127.0.0.1:PORT" of member i.
  std::string Host(size_t i) const;
  // A connection string naming the members `seeds` and the database, then `options`
  // ("replicaSet=rs0&...", or "" for routers).
  std::string Url(const std::vector<size_t>& seeds, const std::string& database,
                  const std::string& options) const;
  const MemberLog& Member(size_t i) const { return members_.at(i); }
  // Steers the set: "stepdown I", "elect I", "kill I", "revive I", "freeze I", "thaw I"; the
  // peer acts within 50 ms.
  void Control(const std::string& line) const;
  void Stop() { process_.Stop(); }
  // Freezes every member at once (SIGSTOP), as a machine that stopped; Thaw lets them go on.
  void Freeze() const { process_.Freeze(); }
  void Thaw() const { process_.Thaw(); }

 private:
  PeerProcess process_;
  std::vector<MemberLog> members_;
};

}  // namespace orvik::testing
