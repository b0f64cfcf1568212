// Internal: the application connections of a deployment's clients, made with the driver's
// public stream API so that every socket wait on them ends with the calling thread's context.
#pragma once

#include <mongoc/mongoc.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/mongos/internal/owners.hpp"
#include "common/mongos/internal/settings.hpp"

namespace orvik::mongos {

class TopologyWatch;

// What a connection to one deployment needs from its connection string: the connect time-out
// and the TLS options. The driver's own monitoring connections read the same settings.
class Transport {
 public:
  // `settings` and `topology` must outlive the transport; the topology tells which members are
  // up, for the connections of calls whose callers have gone.
  Transport(const Settings& settings, const TopologyWatch& topology);
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // The stream initiator of every client taken from the pool (mongoc_client_set_stream_initiator);
  // `transport` is this object. A bounded socket (BoundedStream), with TLS when the string asks
  // for it, buffered as the driver's own streams are; null with `error` set when no connection
  // could be made within the connect time-out. For a call whose caller has gone, no connection
  // is made to a member the topology no longer counts as up, and none past connectTimeoutMS
  // after the caller went; none at all once the process ends.
  static mongoc_stream_t* Initiate(const mongoc_uri_t* uri, const mongoc_host_list_t* host, void* transport,
                                   bson_error_t* error);

  // A TLS file the string names (tlsCAFile, tlsCertificateKeyFile) that cannot be read or is no
  // regular file, or a client key that the string's passphrase (or none) does not open, named
  // with the option and the reason, never the passphrase; empty when all is well. Checked
  // before connecting, since the driver would report it only as a failed handshake once the
  // deadline has passed.
  static std::string UnreadableFile(const mongoc_uri_t* uri);

  // The TLS options of the string that application connections cannot apply (the driver keeps
  // them in a private part of its TLS settings); the monitoring connections do apply them.
  static std::vector<std::string> UnappliedOptions(const mongoc_uri_t* uri);

 private:
  const Settings& settings_;  // its string holds the texts `ssl_` points to
  const TopologyWatch& topology_;
  mongoc_ssl_opt_t ssl_;
};

}  // namespace orvik::mongos
