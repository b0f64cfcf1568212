// Internal: the connections of the store's clients, made with the driver's public stream API so
// that every socket wait on them ends with the calling thread's context (BoundedCall).
#pragma once

#include <mongoc/mongoc.h>

#include <cstdint>
#include <string>

#include "common/mongos/internal/owners.hpp"

namespace orvik::mongos {

// What a connection to one deployment needs from its connection string: the connect time-out
// and the TLS options. The driver's own transport reads the same settings.
class Transport {
 public:
  explicit Transport(const mongoc_uri_t* uri);
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // The stream initiator of every client of the deployment (mongoc_client_set_stream_initiator);
  // `transport` is this object. A socket whose waits the calling thread's context bounds,
  // with TLS when the string asks for it, buffered as the driver's own streams are.
  // A connection that cannot be made comes back as a stream that fails its first use: the
  // driver then reports it as a failed check of the server.
  static mongoc_stream_t* Initiate(const mongoc_uri_t* uri, const mongoc_host_list_t* host, void* transport,
                                   bson_error_t* error);
  // Why the last connection this thread tried could not be made ("" when it was), and forgets it.
  static std::string TakeFailure();

 private:
  UriPtr uri_;  // holds the texts `ssl_` points to
  int32_t connectTimeoutMs_;
  bool tls_;
  mongoc_ssl_opt_t ssl_;
};

}  // namespace orvik::mongos
