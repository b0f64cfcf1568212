// Internal: the driver calls the client pool makes, in one table. The pool makes them through
// the table it was made with: the driver's own functions, or a test's stand-ins, so that the
// pool and the hand-over of a bounded call above it are tested without a server.
#pragma once

#include <mongoc/mongoc.h>

namespace orvik::mongos {

struct PoolCalls {
  mongoc_client_pool_t* (*poolNew)(const mongoc_uri_t*, bson_error_t*) = mongoc_client_pool_new_with_error;
  void (*poolDestroy)(mongoc_client_pool_t*) = mongoc_client_pool_destroy;
  bool (*setErrorApi)(mongoc_client_pool_t*, int32_t) = mongoc_client_pool_set_error_api;
  bool (*setApmCallbacks)(mongoc_client_pool_t*, mongoc_apm_callbacks_t*,
                          void*) = mongoc_client_pool_set_apm_callbacks;
  // Waits for a client: only to start the monitors, once, when the pool is made.
  mongoc_client_t* (*pop)(mongoc_client_pool_t*) = mongoc_client_pool_pop;
  mongoc_client_t* (*tryPop)(mongoc_client_pool_t*) = mongoc_client_pool_try_pop;
  void (*push)(mongoc_client_pool_t*, mongoc_client_t*) = mongoc_client_pool_push;
  void (*setStreamInitiator)(mongoc_client_t*, mongoc_stream_initiator_t,
                             void*) = mongoc_client_set_stream_initiator;
  mongoc_server_description_t* (*selectServer)(mongoc_client_t*, bool, const mongoc_read_prefs_t*,
                                               bson_error_t*) = mongoc_client_select_server;
};

// The driver's own functions.
inline constexpr PoolCalls kDriverPoolCalls{};

}  // namespace orvik::mongos
