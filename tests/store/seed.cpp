// Seeds a user store with sample accounts, and shows what a run stored.
//   orvik_seed accounts URL COUNT [FIRST_ID]   inserts COUNT accounts into <db>.user
//   orvik_seed show URL [N]                      prints the registration count and N samples
#include <mongoc/mongoc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Limits how many documents are held in memory and handed to the driver in one insert call.
constexpr int64_t kBatch = 10000;
constexpr int64_t kCreatedBase = 1700000000000;  // 2023-11-14T22:13:20Z

// Owns the parsed URL and the connection made from it. A URL that does not parse ends the program
// with status 2, so code after the constructor can rely on uri. Collections obtained from it must
// not be used once it is gone.
struct Client {
  mongoc_uri_t* uri;
  mongoc_client_t* client;
  explicit Client(const char* url) {
    mongoc_init();
    bson_error_t error;
    uri = mongoc_uri_new_with_error(url, &error);
    if (uri == nullptr) {
      std::fprintf(stderr, "bad connection string: %s\n", error.message);
      std::exit(2);
    }
    client = mongoc_client_new_from_uri(uri);
  }
  ~Client() {
    mongoc_client_destroy(client);
    mongoc_uri_destroy(uri);
  }
  // The caller owns the returned handle and frees it with mongoc_collection_destroy. A URL without
  // a database name falls back to "test".
  mongoc_collection_t* Collection(const char* name) const {
    const char* db = mongoc_uri_get_database(uri);
    return mongoc_client_get_collection(client, db != nullptr ? db : "test", name);
  }
};

// Every value follows from the id or is constant, so the same id gives the same account in each
// run. As _id is unique in a collection, seeding a range that is already there fails on the
// duplicate.
void account(bson_t* doc, int64_t id) {
  const std::string n = std::to_string(id);
  BSON_APPEND_INT64(doc, "_id", id);
  BSON_APPEND_UTF8(doc, "region", id % 2 ? "north" : "south");
  BSON_APPEND_UTF8(doc, "regIp", ("192.0.2." + std::to_string(id % 250)).c_str());
  BSON_APPEND_UTF8(doc, "lastIp", "198.51.100.7");
  BSON_APPEND_UTF8(doc, "nickName", ("user" + n).c_str());
  // Pads the id with zeros to eight digits: 42 becomes "13800000042". The min keeps the
  // subtraction from wrapping below zero for ids longer than eight digits, which then get no
  // padding.
  BSON_APPEND_UTF8(doc, "mobile", ("138" + std::string(8 - std::min<size_t>(8, n.size()), '0') + n).c_str());
  BSON_APPEND_UTF8(doc, "inviteCode", ("I" + n).c_str());
  BSON_APPEND_UTF8(doc, "devID", ("dev-" + n).c_str());
  BSON_APPEND_UTF8(doc, "device", id % 3 == 0 ? "ios" : "android");
  BSON_APPEND_UTF8(doc, "sysType", "ignored");
  BSON_APPEND_UTF8(doc, "appVer", "2.4.1");
  // Accounts are one second apart: id 1 is created at 1700000001000 and updated 500 ms later.
  BSON_APPEND_DATE_TIME(doc, "createdAt", kCreatedBase + id * 1000);
  BSON_APPEND_DATE_TIME(doc, "updatedAt", kCreatedBase + id * 1000 + 500);
  // Every fifth account has an inviting agent: id 100 gets "A3", as 100 % 97 is 3, and id 101 gets
  // an empty string.
  BSON_APPEND_UTF8(doc, "agentInviteCode", id % 5 == 0 ? ("A" + std::to_string(id % 97)).c_str() : "");
  BSON_APPEND_UTF8(doc, "districtCode", ("D" + std::to_string(id % 31)).c_str());
  BSON_APPEND_BOOL(doc, "isDirect", id % 4 == 0);
}

// Stops at the first batch that fails and returns 1; batches already inserted stay in the store. A
// count of zero or less inserts nothing and still reports success.
int seed(const char* url, int64_t count, int64_t first) {
  Client c(url);
  mongoc_collection_t* users = c.Collection("user");
  for (int64_t start = 0; start < count; start += kBatch) {
    // The last batch takes what is left: 25000 accounts go in as 10000, 10000 and 5000.
    const int64_t n = std::min(kBatch, count - start);
    auto** docs = static_cast<bson_t**>(bson_malloc(sizeof(bson_t*) * static_cast<size_t>(n)));
    for (int64_t i = 0; i < n; ++i) {
      docs[i] = bson_new();
      account(docs[i], first + start + i);
    }
    bson_error_t error;
    bool ok = mongoc_collection_insert_many(users, const_cast<const bson_t**>(docs), static_cast<size_t>(n),
                                            nullptr, nullptr, &error);
    // The insert does not take over the documents, so they are freed here, before ok is looked at,
    // on success and failure alike.
    for (int64_t i = 0; i < n; ++i) bson_destroy(docs[i]);
    bson_free(docs);
    if (!ok) {
      std::fprintf(stderr, "seeding failed: %s\n", error.message);
      return 1;
    }
  }
  mongoc_collection_destroy(users);
  std::printf("seeded %lld accounts from _id %lld\n", static_cast<long long>(count),
              static_cast<long long>(first));
  return 0;
}

// Samples come in ascending userId order, so repeated runs over the same data show the same
// accounts. To MongoDB a limit of 0 means no limit, so N = 0 prints every registration.
int show(const char* url, int64_t samples) {
  Client c(url);
  mongoc_collection_t* registrations = c.Collection("log_register");
  bson_t empty = BSON_INITIALIZER;
  bson_error_t error;
  int64_t total = mongoc_collection_count_documents(registrations, &empty, nullptr, nullptr, nullptr, &error);
  std::printf("log_register holds %lld registrations\n", static_cast<long long>(total));
  bson_t* opts = BCON_NEW("limit", BCON_INT64(samples), "sort", "{", "userId", BCON_INT32(1), "}");
  mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(registrations, &empty, opts, nullptr);
  const bson_t* doc;
  // The cursor owns doc and may reuse it on the next step, while the JSON text belongs to this
  // loop and is freed each time round.
  while (mongoc_cursor_next(cursor, &doc)) {
    char* json = bson_as_relaxed_extended_json(doc, nullptr);
    std::printf("  %s\n", json);
    bson_free(json);
  }
  mongoc_cursor_destroy(cursor);
  bson_destroy(opts);
  mongoc_collection_destroy(registrations);
  return 0;
}

}  // namespace

// A known verb with too few arguments falls through to the usage text and status 2. FIRST_ID
// defaults to 1 and N to 3.
int main(int argc, char** argv) {
  const std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "accounts" && argc >= 4) {
    return seed(argv[2], std::atoll(argv[3]), argc > 4 ? std::atoll(argv[4]) : 1);
  }
  if (verb == "show" && argc >= 3) return show(argv[2], argc > 3 ? std::atoll(argv[3]) : 3);
  std::fprintf(stderr, "usage: orvik_seed accounts URL COUNT [FIRST_ID] | show URL [N]\n");
  return 2;
}
