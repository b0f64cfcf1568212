// Internal: one owner type for every C driver object, destroyed by its own *_destroy.
#pragma once

#include <mongoc/mongoc.h>

#include <memory>

namespace orvik::mongos {

// Calls the C function that destroys the object.
template <auto Destroy>
struct Destroyer {
  template <class T>
  void operator()(T* object) const noexcept {
    Destroy(object);
  }
};

template <class T, auto Destroy>
using Owned = std::unique_ptr<T, Destroyer<Destroy>>;

using UriPtr = Owned<mongoc_uri_t, mongoc_uri_destroy>;
using ClientPtr = Owned<mongoc_client_t, mongoc_client_destroy>;
using DatabasePtr = Owned<mongoc_database_t, mongoc_database_destroy>;
using CollectionPtr = Owned<mongoc_collection_t, mongoc_collection_destroy>;
using CursorPtr = Owned<mongoc_cursor_t, mongoc_cursor_destroy>;
using SessionPtr = Owned<mongoc_client_session_t, mongoc_client_session_destroy>;
using SessionOptsPtr = Owned<mongoc_session_opt_t, mongoc_session_opts_destroy>;
using FindAndModifyOptsPtr = Owned<mongoc_find_and_modify_opts_t, mongoc_find_and_modify_opts_destroy>;
using BulkPtr = Owned<mongoc_bulk_operation_t, mongoc_bulk_operation_destroy>;
using ServerDescriptionPtr = Owned<mongoc_server_description_t, mongoc_server_description_destroy>;
using ApmCallbacksPtr = Owned<mongoc_apm_callbacks_t, mongoc_apm_callbacks_destroy>;
// A text the driver allocated.
using DriverText = Owned<char, bson_free>;

}  // namespace orvik::mongos
