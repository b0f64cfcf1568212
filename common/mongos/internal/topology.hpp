// Internal: what the pool's background monitors tell of the deployment, for the waits of calls
// that have a deadline or can be cancelled.
#pragma once

#include <mongoc/mongoc.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "common/mongos/command_event.hpp"
#include "common/mongos/context.hpp"
#include "common/mongos/error.hpp"
#include "common/mongos/internal/owners.hpp"
#include "common/mongos/internal/settings.hpp"

namespace orvik::mongos {

// Follows the pool's monitoring events: whether the topology holds a server for the string's
// read preference, and why each member that failed its last check cannot serve.
class TopologyWatch {
 public:
  using Observer = CommandObserver;

  // An observer, if any, is told of every command the pool's clients run, when it ends.
  // `settings` must outlive the watch.
  TopologyWatch(const Settings& settings, Observer observer);
  TopologyWatch(const TopologyWatch&) = delete;
  TopologyWatch& operator=(const TopologyWatch&) = delete;

  // The callbacks to set on the pool (mongoc_client_pool_set_apm_callbacks), with this object
  // as their context; it must outlive the pool.
  ApmCallbacksPtr Callbacks();

  // True when the topology holds a server for the string's read preference or, with
  // `primary`, one that takes writes.
  bool Suitable(bool primary) const {
    return (primary ? writable_ : readable_).load(std::memory_order_acquire);
  }

  // Takes what the topology's latest description tells: whether it holds a server for the
  // string's read preference, and one that takes writes. The monitors' events tell it.
  void Served(bool readable, bool writable);

  // Returns at once when the topology holds a suitable server; else waits for one within the
  // context and the string's serverSelectionTimeoutMS, so that no selection starts that the
  // context cannot see finish. A wait that ends without one fails, naming each member's last
  // reason, or its role, where one is known: kind DeadlineExceeded or Cancelled when the context
  // ended it, ServerSelection when serverSelectionTimeoutMS did.
  Error WaitForServer(const Context& ctx, bool primary);
  // True when the topology's last description of the member ("host:port") is of a known type:
  // it answered its last check. False for a member marked unknown (down, or a primary that a
  // newer one replaced) and for one the deployment does not list.
  bool Known(const std::string& hostAndPort) const;
  // True when no member is up and every one's last check failed, or, for a string that asks for
  // TLS, was left unanswered (as a server without TLS leaves a TLS greeting): waiting longer for
  // a server would not help.
  bool EveryCheckFailed() const;
  // How many calls wait in WaitForServer now.
  int Waiting() const { return waiting_.load(); }

 private:
  static void topologyChanged(const mongoc_apm_topology_changed_t* event);
  static void heartbeatStarted(const mongoc_apm_server_heartbeat_started_t* event);
  static void heartbeatSucceeded(const mongoc_apm_server_heartbeat_succeeded_t* event);
  static void heartbeatFailed(const mongoc_apm_server_heartbeat_failed_t* event);
  static void commandStarted(const mongoc_apm_command_started_t* event);
  static void commandSucceeded(const mongoc_apm_command_succeeded_t* event);
  static void commandFailed(const mongoc_apm_command_failed_t* event);

  void setReason(const mongoc_host_list_t* host, std::string reason);
  // Why a member whose check succeeded still cannot belong to the deployment ("" when it can).
  std::string mismatch(const bson_t* hello) const;
  // Why no server serves: each member's last reason or, for a member that is up, its role.
  std::string members() const;

  const Settings& settings_;
  Observer observer_;

  std::atomic<bool> readable_{false};
  std::atomic<bool> writable_{false};
  std::atomic<int> waiting_{0};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::string> reasons_;  // by host and port
  std::set<std::string> unchecked_;             // members no check of which has completed yet
  std::map<std::string, std::string> roles_;    // by host and port: the type of each member checked
};

}  // namespace orvik::mongos
