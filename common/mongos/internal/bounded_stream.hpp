// Internal: the root stream of every application connection, whose socket waits end with the
// calling thread's context (BoundedCall).
#pragma once

#include <mongoc/mongoc.h>

#include <cstdint>
#include <string>

namespace orvik::mongos {

class TopologyWatch;

// The member a connection goes to, for the bound of a handshake whose caller has gone.
struct ConnectionMember {
  const TopologyWatch* topology = nullptr;  // null: the handshake keeps the driver's time-outs
  std::string host;                         // host and port, as the topology names it
  int32_t connectTimeoutMs = 0;
};

// Wraps a connected socket stream (mongoc_stream_socket_new), taking ownership. While the
// calling thread has a bounding context, each read, write and poll waits no longer than the
// context allows and, for a cancellable context, in slices of kCancelSlice; a read cut short
// for a cancellation check loses no byte. A wait cut by the context's end fails with a time-out,
// and the driver then drops the connection, as it drops any timed-out one; no byte is written
// once the caller of the call has gone (CallGate). Without a bounding context every call goes to
// the socket stream unchanged.
//
// Until it is `established`, the connection's own handshake (hello and authentication, which
// the driver runs outside command monitoring) keeps the driver's time-outs while the caller of
// the call waits, whatever its context: the driver marks a member unknown and clears its pool
// when a new connection fails before its handshake completes, so one caller's deadline must
// not cut it. Once that caller has gone, the handshake ends as soon as the topology no longer
// counts the member as up (a new primary replaced it, its monitor found it down), and at the
// latest connectTimeoutMS after the caller went: the time the driver's own monitor gives a
// member to answer its check. The first transfer made while a monitored command runs on the
// thread (CommandScope) establishes the connection.
mongoc_stream_t* BoundedStream(mongoc_stream_t* socket, bool established = false,
                               ConnectionMember member = {});

}  // namespace orvik::mongos
