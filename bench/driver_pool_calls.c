/*
 * Opens a pool of MongoDB clients and reads single documents through it with plain C driver calls.
 * A pool is handed out only after one of its clients has pinged the server. Each read borrows a
 * client and returns it before leaving, and closing frees the pool.
 */
#include "driver_pool_calls.h"

#include <mongoc/mongoc.h>
#include <stdlib.h>

struct driver_pool {
  mongoc_uri_t* uri;
  mongoc_client_pool_t* pool;
};

driver_pool* driver_pool_open(const char* url) {
  bson_error_t error;
  mongoc_uri_t* uri = mongoc_uri_new_with_error(url, &error);
  if (uri == NULL) return NULL;
  driver_pool* self = calloc(1, sizeof *self);
  self->uri = uri;
  self->pool = mongoc_client_pool_new(uri);
  mongoc_client_pool_set_error_api(self->pool, MONGOC_ERROR_API_VERSION_2);
  mongoc_client_t* client = mongoc_client_pool_pop(self->pool);
  bson_t* ping = BCON_NEW("ping", BCON_INT32(1));
  bool ok = mongoc_client_command_simple(client, "admin", ping, NULL, NULL, &error);
  bson_destroy(ping);
  /* The client goes back before the ping's result is looked at, so the close on failure finds none
     still out. */
  mongoc_client_pool_push(self->pool, client);
  if (!ok) {
    driver_pool_close(self);
    return NULL;
  }
  return self;
}

bool driver_pool_find_by_id(driver_pool* self, const char* database, const char* collection, int64_t id) {
  mongoc_client_t* client = mongoc_client_pool_pop(self->pool);
  mongoc_collection_t* coll = mongoc_client_get_collection(client, database, collection);
  bson_t* filter = BCON_NEW("_id", BCON_INT64(id));
  bson_t* opts = BCON_NEW("limit", BCON_INT64(1));
  mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(coll, filter, opts, NULL);
  const bson_t* doc = NULL;
  bool found = mongoc_cursor_next(cursor, &doc);
  bson_error_t error;
  bool failed = mongoc_cursor_error(cursor, &error);
  /* Cursor and collection work on the borrowed client, so they are destroyed before the push,
     after which another thread may take it. */
  mongoc_cursor_destroy(cursor);
  bson_destroy(opts);
  bson_destroy(filter);
  mongoc_collection_destroy(coll);
  mongoc_client_pool_push(self->pool, client);
  return found && !failed;
}

void driver_pool_close(driver_pool* self) {
  mongoc_client_pool_destroy(self->pool);
  mongoc_uri_destroy(self->uri);
  free(self);
}
