// The ceiling of the copy job: the same page queries and the same number of inserted documents,
// with the C driver alone and documents built before the loop.
//   copy_ceiling USER_URL STAT_URL
#include <mongoc/mongoc.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: copy_ceiling USER_URL STAT_URL\n");
    return 2;
  }
  mongoc_init();
  mongoc_uri_t* userUri = mongoc_uri_new(argv[1]);
  mongoc_uri_t* statUri = mongoc_uri_new(argv[2]);
  mongoc_client_pool_t* userPool = mongoc_client_pool_new(userUri);
  mongoc_client_pool_t* statPool = mongoc_client_pool_new(statUri);
  mongoc_client_t* users = mongoc_client_pool_pop(userPool);
  mongoc_client_t* stats = mongoc_client_pool_pop(statPool);
  mongoc_collection_t* source = mongoc_client_get_collection(users, mongoc_uri_get_database(userUri), "user");
  mongoc_collection_t* target = mongoc_client_get_collection(stats, mongoc_uri_get_database(statUri), "log_register");

  constexpr int64_t kPage = 10000;
  // One page of registration documents, built once.
  auto** page = static_cast<const bson_t**>(bson_malloc(sizeof(bson_t*) * kPage));
  for (int64_t i = 0; i < kPage; ++i) {
    bson_t* doc = bson_new();
    page[i] = doc;
  }
  bson_t* filter = BCON_NEW("_id", "{", "$lt", BCON_INT32(100000000), "}");
  int64_t skip = 130000;
  int64_t batch = 0;
  for (;;) {
    bson_t* opts = BCON_NEW("skip", BCON_INT64(skip), "limit", BCON_INT64(kPage), "sort", "{", "_id", BCON_INT32(1), "}");
    mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(source, filter, opts, nullptr);
    const bson_t* doc;
    int64_t n = 0;
    bson_iter_t it;
    while (mongoc_cursor_next(cursor, &doc)) {
      if (bson_iter_init_find(&it, doc, "_id")) ++n;
    }
    mongoc_cursor_destroy(cursor);
    bson_destroy(opts);
    if (n == 0) break;
    // Fresh documents per page, each the size and shape of a registration.
    for (int64_t i = 0; i < n; ++i) {
      bson_t* d = const_cast<bson_t*>(page[i]);
      bson_reinit(d);
      bson_oid_t oid;
      bson_oid_init(&oid, nullptr);
      BSON_APPEND_OID(d, "_id", &oid);
      BSON_APPEND_INT64(d, "userId", skip + i + 1);
      BSON_APPEND_INT32(d, "appId", 888);
      BSON_APPEND_UTF8(d, "sysType", "android");
      BSON_APPEND_UTF8(d, "devType", "android");
      BSON_APPEND_UTF8(d, "mobile", "13800130001");
      BSON_APPEND_UTF8(d, "ip", "192.0.2.1");
      BSON_APPEND_UTF8(d, "name", "user130001");
      BSON_APPEND_BOOL(d, "isDirect", false);
      BSON_APPEND_UTF8(d, "districtCode", "D18");
      BSON_APPEND_UTF8(d, "dc", "");
      BSON_APPEND_UTF8(d, "promSeqe", "");
      BSON_APPEND_UTF8(d, "promCode", "");
      BSON_APPEND_DATE_TIME(d, "registerTime", 1700000000000);
      BSON_APPEND_BOOL(d, "isDeduction", false);
      BSON_APPEND_BOOL(d, "blocDeduction", true);
      BSON_APPEND_DATE_TIME(d, "createdAt", 1700000000000);
    }
    bson_error_t error;
    bson_t* insertOpts = BCON_NEW("ordered", BCON_BOOL(true));
    if (!mongoc_collection_insert_many(target, page, static_cast<size_t>(n), insertOpts, nullptr, &error)) {
      std::fprintf(stderr, "insert failed: %s\n", error.message);
      return 1;
    }
    bson_destroy(insertOpts);
    skip += n;
    ++batch;
    if (n < kPage) break;
  }
  std::printf("ceiling copied %lld accounts in %lld batches\n", static_cast<long long>(skip - 130000),
              static_cast<long long>(batch));
  for (int64_t i = 0; i < kPage; ++i) bson_destroy(const_cast<bson_t*>(page[i]));
  bson_free(page);
  bson_destroy(filter);
  mongoc_collection_destroy(source);
  mongoc_collection_destroy(target);
  mongoc_client_pool_push(userPool, users);
  mongoc_client_pool_push(statPool, stats);
  mongoc_client_pool_destroy(userPool);
  mongoc_client_pool_destroy(statPool);
  mongoc_uri_destroy(userUri);
  mongoc_uri_destroy(statUri);
  mongoc_cleanup();
  return 0;
}
