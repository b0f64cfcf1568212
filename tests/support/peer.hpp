// The fault peer: a scripted MongoDB wire peer (tests/peer/fault_peer.py) on a loopback port.
#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

#include "common/mongos/bson.hpp"

namespace orvik::testing {

class FaultPeer {
 public:
  // Starts the peer with rules: a JSON list of {"command": name, "replies": [reply, ...]}.
  explicit FaultPeer(const std::string& rulesJson);
  FaultPeer(const FaultPeer&) = delete;
  FaultPeer& operator=(const FaultPeer&) = delete;
  ~FaultPeer();

  // Ends the peer: its connections close and its port refuses new ones.
  void Stop();

  // A connection string for a database on the peer (a replica-set member).
  std::string Url(const std::string& database) const;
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
  std::string dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace orvik::testing
