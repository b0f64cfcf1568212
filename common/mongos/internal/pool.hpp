// Internal: the one client pool of a deployment.
#pragma once

#include <mongoc/mongoc.h>
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/mongos/context.hpp"
#include "common/mongos/error.hpp"
#include "common/mongos/internal/owners.hpp"
#include "common/mongos/internal/pool_calls.hpp"
#include "common/mongos/internal/settings.hpp"
#include "common/mongos/internal/topology.hpp"
#include "common/mongos/internal/transport.hpp"

namespace orvik::mongos {

// The driver's client pool for one deployment (mongoc_client_pool_t): its background monitors
// keep the topology that every call shares, and maxPoolSize, waitQueueTimeoutMS, retries and
// TLS come from the connection string. The layer adds what the pool lacks: waits within a
// context, application connections whose socket waits end with the calling thread's context
// (Transport), and a refusal in a process made by fork().
class ClientPool : public std::enable_shared_from_this<ClientPool> {
 public:
  using Observer = TopologyWatch::Observer;

  // A pool for the parsed connection string, its monitors started. An observer, if any, sees
  // every command the clients start. `warnings` receives what the driver noted while making it.
  // The last reference closes the pool on a thread of its own and waits at most a second.
  // `calls`, which must outlive the pool, makes every driver call of the pool.
  static Result<std::shared_ptr<ClientPool>> Make(std::shared_ptr<const Settings> settings, Observer observer,
                                                  std::vector<std::string>& warnings,
                                                  const PoolCalls& calls = kDriverPoolCalls);
  ClientPool(const ClientPool&) = delete;
  ClientPool& operator=(const ClientPool&) = delete;
  // Ends the pool's sessions within five seconds and stops its monitors; every client must have
  // been returned. In a process made by fork() it leaves the parent's pool untouched.
  ~ClientPool();

  // A client for one operation. Within the context, it waits for a free client (no longer than
  // the string's waitQueueTimeoutMS) and, when the context has a deadline or can be cancelled,
  // for the topology to hold a server for the string's read preference or, with `primary`, one
  // that takes writes, asking the monitors to check the members at once meanwhile, as the
  // driver's own selection does; a context without either leaves server selection to the driver.
  Result<mongoc_client_t*> Pop(const Context& ctx, bool primary = false);
  void Push(mongoc_client_t* client);
  // Refuses every later Pop and ends the waiting ones, then waits until `until` at the latest
  // for the clients in use to come back.
  void Close(Context::Clock::time_point until);

  const Settings& settings() const { return *settings_; }
  // What the monitors tell of the deployment.
  TopologyWatch& topology() { return topology_; }
  // Whether every member's last check failed (TopologyWatch::EveryCheckFailed).
  bool EveryCheckFailed() const { return topology_.EveryCheckFailed(); }
  // The last reference then closes the pool without waiting for it: nothing of it was used.
  void Discard() { waitOnClose_ = false; }
  bool waitOnClose() const { return waitOnClose_; }

 private:
  ClientPool(std::shared_ptr<const Settings> settings, Observer observer, const PoolCalls& calls);
  Result<mongoc_client_t*> take(const Context& ctx);
  Error refused() const;
  // Has a worker run the driver's own server selection on a spare client while calls wait for a
  // server: it asks every monitor to check its member at once, again each time the topology
  // changes, where the monitors would otherwise wait for their next heartbeat.
  void askForChecks(bool primary);

  // The pool itself, destroyed through the table it was made with.
  struct Destroy {
    const PoolCalls* calls;
    void operator()(mongoc_client_pool_t* pool) const { calls->poolDestroy(pool); }
  };
  using PoolPtr = std::unique_ptr<mongoc_client_pool_t, Destroy>;

  const PoolCalls& calls_;
  std::shared_ptr<const Settings> settings_;  // before the transport and the watch, which read it
  TopologyWatch topology_;                    // outlives pool_, whose callbacks point at it
  Transport transport_;
  PoolPtr pool_;
  pid_t owner_;         // the process that made the pool, for the refusal's text
  unsigned forkCount_;  // ForkCount() when the pool was made

  std::mutex mutex_;
  std::condition_variable returned_;
  bool closed_ = false;
  size_t outstanding_ = 0;  // clients taken and not yet returned
  // Clients whose stream initiator is set. Setting it logs a driver debug message under the
  // driver's global log lock, so each client gets it once; with minPoolSize the pool destroys
  // clients it takes back, and a new one may have an old one's address: then every time.
  std::unordered_set<mongoc_client_t*> initiated_;
  std::atomic<bool> probing_{false};
  std::atomic<bool> waitOnClose_{true};
};

}  // namespace orvik::mongos
