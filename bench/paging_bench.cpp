// The server's cost of one page of the copy loop, at its first and last page: pages found by
// skip count against pages found after the last account's number.
//   ORVIK_BENCH_MONGODB_URL=mongodb://127.0.0.1:PORT paging_bench [N]
// Seeds 130000 + N accounts (N = 400000 by default) and prints, for each way, the median
// time of a page read (query and transfer of 10000 documents, none decoded) over 5 reads.
#include <mongoc/mongoc.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr long long kStart = 130000;
constexpr long long kPage = 10000;
constexpr long long kBound = 100000000;

// Query and drain one page; returns the milliseconds it took.
double readPage(mongoc_collection_t* users, long long skip, long long afterId) {
  bson_t filter = BSON_INITIALIZER, range, opts = BSON_INITIALIZER, sort;
  bson_append_document_begin(&filter, "_id", 3, &range);
  if (afterId >= 0) BSON_APPEND_INT64(&range, "$gt", afterId);
  BSON_APPEND_INT64(&range, "$lt", kBound);
  bson_append_document_end(&filter, &range);
  if (skip > 0) BSON_APPEND_INT64(&opts, "skip", skip);
  BSON_APPEND_INT64(&opts, "limit", kPage);
  bson_append_document_begin(&opts, "sort", 4, &sort);
  BSON_APPEND_INT32(&sort, "_id", 1);
  bson_append_document_end(&opts, &sort);
  auto start = std::chrono::steady_clock::now();
  mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(users, &filter, &opts, nullptr);
  const bson_t* doc = nullptr;
  long long n = 0;
  while (mongoc_cursor_next(cursor, &doc)) ++n;
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  bson_error_t error;
  if (mongoc_cursor_error(cursor, &error) || n != kPage) {
    std::fprintf(stderr, "page read failed (%lld documents): %s\n", n, error.message);
    std::exit(1);
  }
  mongoc_cursor_destroy(cursor);
  bson_destroy(&filter);
  bson_destroy(&opts);
  return ms;
}

double median(mongoc_collection_t* users, long long skip, long long afterId) {
  std::vector<double> runs;
  for (int i = 0; i < 5; ++i) runs.push_back(readPage(users, skip, afterId));
  std::sort(runs.begin(), runs.end());
  return runs[runs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const char* base = std::getenv("ORVIK_BENCH_MONGODB_URL");
  if (base == nullptr) {
    std::fprintf(stderr, "set ORVIK_BENCH_MONGODB_URL\n");
    return 2;
  }
  const long long n = argc > 1 ? std::atoll(argv[1]) : 400000;
  const std::string url = std::string(base) + "/orvik_paging_bench";
  pid_t pid = fork();
  if (pid == 0) {
    freopen("/dev/null", "w", stdout);
    execl(ORVIK_SEED, ORVIK_SEED, "accounts", url.c_str(), std::to_string(kStart + n).c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "seeding failed\n");
    return 1;
  }
  mongoc_init();
  mongoc_client_t* client = mongoc_client_new(url.c_str());
  mongoc_collection_t* users = mongoc_client_get_collection(client, "orvik_paging_bench", "user");
  // Account numbers run from 1 without gaps: the last page starts after kStart + n - kPage.
  const long long lastSkip = kStart + n - kPage;
  const double firstSkip = median(users, kStart, -1);
  const double lastBySkip = median(users, lastSkip, -1);
  const double lastByKey = median(users, 0, lastSkip);
  std::printf("page reads, %lld + %lld accounts, 10000 a page (median of 5, ms)\n", kStart, n);
  std::printf("  first page (skip %lld, as before and after):  %8.1f\n", kStart, firstSkip);
  std::printf("  last page by skip count (before):           %8.1f\n", lastBySkip);
  std::printf("  last page after the last number (after):    %8.1f\n", lastByKey);
  std::printf("  last page, before / after:                  %8.2fx\n", lastBySkip / lastByKey);
  mongoc_database_t* db = mongoc_client_get_database(client, "orvik_paging_bench");
  mongoc_database_drop(db, nullptr);
  mongoc_database_destroy(db);
  mongoc_collection_destroy(users);
  mongoc_client_destroy(client);
  mongoc_cleanup();
  return 0;
}
