/* The calls of the concurrency benchmark written directly on the C driver's client pool, as a
   program that uses the driver alone would make them: the figure the store layer is held to. */
#ifndef ORVIK_BENCH_DRIVER_POOL_CALLS_H
#define ORVIK_BENCH_DRIVER_POOL_CALLS_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct driver_pool driver_pool;

/* A pool for the connection string, pinged once; NULL when it cannot be made or pinged. */
driver_pool* driver_pool_open(const char* url);
/* Reads the document with this _id from database.collection on a client taken from the pool:
   a find with limit 1, as the store layer's read by _id sends. */
bool driver_pool_find_by_id(driver_pool* pool, const char* database, const char* collection, int64_t id);
void driver_pool_close(driver_pool* pool);

#ifdef __cplusplus
}
#endif

#endif
