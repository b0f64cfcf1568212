// The ceiling of the copy job, written by hand with libbson and libmongoc: the same page
// queries (the first by skip count, later ones after the last _id read), every account's fields
// read where they lie in the reply (texts are never copied out of it, times shifted into the
// zone as the job shifts them), and the same registration document appended straight into a
// reused buffer, one ordered insert per page without the driver's per-document check.
//   copy_ceiling USER_URL STAT_URL
#include <mongoc/mongoc.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <string_view>

namespace {

constexpr int64_t kStart = 130000;
constexpr int64_t kPage = 10000;
constexpr int64_t kUserIdBound = 100000000;

// The fields the job reads from an account, its texts left in the reply.
struct Account {
  int64_t id = 0;
  std::string_view regIp, nickName, mobile, device, agentInviteCode, districtCode;
  int64_t createdAt = 0;  // milliseconds, shifted into the local zone
  bool isDirect = false;
};

std::string_view text(const bson_iter_t* it) {
  if (!BSON_ITER_HOLDS_UTF8(it)) return {};
  uint32_t length = 0;
  const char* value = bson_iter_utf8(it, &length);
  return {value, length};
}

// A stored UTC time as the job keeps it: in the local zone in force when it is read, with the
// zone's offset looked up once per hour of time, as the job does.
int64_t localMillis(int64_t utcMillis) {
  static int64_t cachedHour = INT64_MIN;
  static int64_t cachedOffset = 0;
  const int64_t hour = utcMillis >= 0 ? utcMillis / 3600000 : (utcMillis - 3599999) / 3600000;
  if (hour != cachedHour) {
    std::time_t seconds = static_cast<std::time_t>(hour * 3600);
    std::tm local{};
    localtime_r(&seconds, &local);
    cachedHour = hour;
    cachedOffset = local.tm_gmtoff * 1000;
  }
  return utcMillis + cachedOffset;
}

// The account's fields, read where they lie: valid until the cursor moves on.
void read(const bson_t* doc, Account& a) {
  a = Account{};
  bson_iter_t it;
  bson_iter_init(&it, doc);
  while (bson_iter_next(&it)) {
    const char* key = bson_iter_key(&it);
    if (std::strcmp(key, "_id") == 0)
      a.id = bson_iter_as_int64(&it);
    else if (std::strcmp(key, "regIp") == 0)
      a.regIp = text(&it);
    else if (std::strcmp(key, "nickName") == 0)
      a.nickName = text(&it);
    else if (std::strcmp(key, "mobile") == 0)
      a.mobile = text(&it);
    else if (std::strcmp(key, "device") == 0)
      a.device = text(&it);
    else if (std::strcmp(key, "createdAt") == 0)
      a.createdAt = localMillis(bson_iter_date_time(&it));
    else if (std::strcmp(key, "agentInviteCode") == 0)
      a.agentInviteCode = text(&it);
    else if (std::strcmp(key, "districtCode") == 0)
      a.districtCode = text(&it);
    else if (std::strcmp(key, "isDirect") == 0)
      a.isDirect = bson_iter_as_bool(&it);
  }
}

void appendText(bson_t* doc, const char* key, std::string_view value) {
  bson_append_utf8(doc, key, -1, value.data(), static_cast<int>(value.size()));
}

// The registration document of an account, as the job stores it.
void encode(bson_t* doc, const Account& a, bool bloc, int64_t nowMillis) {
  bson_oid_t oid;
  bson_oid_init(&oid, nullptr);
  BSON_APPEND_OID(doc, "_id", &oid);
  BSON_APPEND_INT64(doc, "userId", a.id);
  BSON_APPEND_INT32(doc, "appId", 888);
  appendText(doc, "sysType", a.device);
  appendText(doc, "devType", a.device);
  appendText(doc, "mobile", a.mobile);
  appendText(doc, "ip", a.regIp);
  appendText(doc, "name", a.nickName);
  BSON_APPEND_BOOL(doc, "isDirect", a.isDirect);
  appendText(doc, "districtCode", a.districtCode);
  BSON_APPEND_UTF8(doc, "dc", "");
  BSON_APPEND_UTF8(doc, "promSeqe", "");
  appendText(doc, "promCode", a.agentInviteCode);
  BSON_APPEND_DATE_TIME(doc, "registerTime", a.createdAt);
  BSON_APPEND_BOOL(doc, "isDeduction", false);
  BSON_APPEND_BOOL(doc, "blocDeduction", bloc);
  BSON_APPEND_DATE_TIME(doc, "createdAt", nowMillis);
}

int64_t nowMillis() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

int main(int argc, char** argv) {
  // --walk reads the same pages and writes nothing: what a run with nothing to
  // insert cannot do faster.
  const bool walk = argc == 4 && std::strcmp(argv[1], "--walk") == 0;
  if (argc != 3 && !walk) {
    std::fprintf(stderr, "usage: copy_ceiling [--walk] USER_URL STAT_URL\n");
    return 2;
  }
  if (walk) ++argv;
  // The job reads times into this zone.
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  mongoc_init();
  mongoc_uri_t* userUri = mongoc_uri_new(argv[1]);
  mongoc_uri_t* statUri = mongoc_uri_new(argv[2]);
  mongoc_client_pool_t* userPool = mongoc_client_pool_new(userUri);
  mongoc_client_pool_t* statPool = mongoc_client_pool_new(statUri);
  mongoc_client_t* users = mongoc_client_pool_pop(userPool);
  mongoc_client_t* stats = mongoc_client_pool_pop(statPool);
  mongoc_collection_t* source = mongoc_client_get_collection(users, mongoc_uri_get_database(userUri), "user");
  mongoc_collection_t* target =
      mongoc_client_get_collection(stats, mongoc_uri_get_database(statUri), "log_register");

  std::mt19937 engine{std::random_device{}()};
  std::uniform_int_distribution<int> draw(0, 99);
  Account account;
  // One page of registration documents, reused from page to page.
  auto** page = static_cast<bson_t**>(bson_malloc(sizeof(bson_t*) * kPage));
  for (int64_t i = 0; i < kPage; ++i) page[i] = bson_new();
  bson_t* insertOpts = BCON_NEW("ordered", BCON_BOOL(true), "validate", BCON_BOOL(false));
  int64_t copied = 0, lastId = 0, batches = 0;
  for (bool first = true;; first = false) {
    bson_t* filter =
        first ? BCON_NEW("_id", "{", "$lt", BCON_INT64(kUserIdBound), "}")
              : BCON_NEW("_id", "{", "$gt", BCON_INT64(lastId), "$lt", BCON_INT64(kUserIdBound), "}");
    bson_t* opts = first ? BCON_NEW("skip", BCON_INT64(kStart), "limit", BCON_INT64(kPage), "sort", "{",
                                    "_id", BCON_INT32(1), "}")
                         : BCON_NEW("limit", BCON_INT64(kPage), "sort", "{", "_id", BCON_INT32(1), "}");
    mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(source, filter, opts, nullptr);
    const bson_t* doc;
    int64_t n = 0;
    // Each registration is encoded while its account's reply is at hand.
    while (mongoc_cursor_next(cursor, &doc)) {
      read(doc, account);
      lastId = account.id;
      if (!walk) {
        bson_reinit(page[n]);
        encode(page[n], account, draw(engine) >= 60, nowMillis());
      }
      ++n;
    }
    bson_error_t error;
    if (mongoc_cursor_error(cursor, &error)) {
      std::fprintf(stderr, "read failed: %s\n", error.message);
      return 1;
    }
    mongoc_cursor_destroy(cursor);
    bson_destroy(opts);
    bson_destroy(filter);
    if (n == 0) break;
    copied += n;
    if (walk) {
      if (n < kPage) break;
      continue;
    }
    if (!mongoc_collection_insert_many(target, const_cast<const bson_t**>(page), static_cast<size_t>(n),
                                       insertOpts, nullptr, &error)) {
      std::fprintf(stderr, "insert failed: %s\n", error.message);
      return 1;
    }
    ++batches;
    if (n < kPage) break;
  }
  std::printf("ceiling copied %lld accounts in %lld batches\n", static_cast<long long>(copied),
              static_cast<long long>(batches));
  bson_destroy(insertOpts);
  for (int64_t i = 0; i < kPage; ++i) bson_destroy(page[i]);
  bson_free(page);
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
