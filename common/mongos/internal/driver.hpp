// Internal: the C driver's process-wide set-up, and what the store layer relies on it to do.
//
// The store layer is built and tested against libmongoc 1.23 up to, not including, 2.0 (the
// range is checked when the project is configured). Each behaviour below was read in the
// driver's source of 1.23.1 (1 to 3 also in 1.29.1) and is exercised by the suite's replica-set
// tests, which run on Debian's 1.23:
//
// 1. mongoc_client_pool_t runs one background monitor per member (a thread each) from the first
//    pop on, and every client of the pool selects servers from that one shared topology; a
//    member that is down costs its own monitor the connect time-out, never a call.
// 2. mongoc_client_pool_try_pop never blocks; mongoc_client_pool_push wakes only the pool's own
//    waiters, so the pool's waits within a context are the layer's (ClientPool::Pop).
// 3. mongoc_client_set_stream_initiator on a pooled client sets only that client's application
//    connections; monitoring connections keep the driver's own transport, TLS included. Driver
//    2.0 refuses an initiator on a pooled client: a move to 2.x needs its per-call timeout
//    (timeoutMS) to take the place of the bounded stream.
// 4. A time-out on an application connection after its handshake leaves the server selectable
//    (the server discovery rules' "timeout" application error); the driver drops only that
//    connection. Any other network error marks the server unknown and asks the monitors to
//    check it again at once.
// 5. The pool's APM callbacks (topology changed, heartbeat succeeded and failed; command
//    started, succeeded and failed) are called on the monitor threads and on the calling thread
//    respectively, and must not call back into the driver's topology. A connection's handshake
//    (hello, authentication) runs outside command monitoring: a command's started event comes
//    after its connection's handshake and before its first byte.
// 6. mongoc_topology_description_has_readable_server answers the string's read preference as
//    server selection would, from the topology description an event carries.
// 7. A pool is not fork-safe: its monitor threads do not exist in a child and its sockets are
//    the parent's (the driver's documentation on forking); a child must make its own pool.
// 8. A retryable write or read is retried once, after a new server selection that waits on the
//    shared topology for up to serverSelectionTimeoutMS (retryWrites and retryReads from the
//    string), carrying the same session and transaction number. Nothing outside the driver can
//    shorten that wait for one call, so a call with a deadline runs on a worker it can leave.
// 9. A new application connection that fails before its handshake completes (the stream
//    initiator returns none, or the hello fails) marks its member unknown and clears that
//    member's connections for every client (_mongoc_cluster_stream_for_server).
// 10. mongoc_client_select_server on a pooled client asks every monitor to check its member at
//    once while no suitable server is known, and again each time the topology changes.
#pragma once

#include <mongoc/mongoc.h>

#include <string>
#include <vector>

namespace orvik::mongos {

// Calls mongoc_init once, keeps the driver's own log off the standard streams and starts
// counting the forks of the process (ForkCount).
void InitDriver();

// The last warning or error the driver logged on this thread outside a DriverWarnings scope
// (such as the cause of a TLS set-up that failed: "Cannot find certificate in '...'"), and
// forgets it; "" when there was none.
std::string TakeDriverError();
// Forgets it, before a step whose failure it may then explain.
void ForgetDriverError();

// How many times the process has been forked since InitDriver, as seen in this process: a
// child sees one more than its parent had. Cheaper than asking for the process id each call.
unsigned ForkCount();

// Keeps the driver's warnings on this thread while it lives, for the caller to report.
class DriverWarnings {
 public:
  DriverWarnings();
  DriverWarnings(const DriverWarnings&) = delete;
  DriverWarnings& operator=(const DriverWarnings&) = delete;
  ~DriverWarnings();
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  std::vector<std::string> messages_;
  std::vector<std::string>* previous_;
};

}  // namespace orvik::mongos
