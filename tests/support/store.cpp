#include "tests/support/store.hpp"

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace orvik::testing {

std::string StoreBaseUrl() {
  if (const char* url = std::getenv("ORVIK_TEST_MONGODB_URL"); url != nullptr && *url != '\0') {
    std::string base = url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
  }
  std::ifstream in(std::string(ORVIK_STORE_STATE) + "/url");
  std::string base;
  std::getline(in, base);
  if (base.empty()) throw std::runtime_error("the test store is not running (no url file)");
  return base;
}

std::string UniqueDbName(const std::string& prefix) {
  static std::atomic<int> counter{0};
  return prefix + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

std::string StoreUrl(const std::string& database) {
  std::string base = StoreBaseUrl();
  auto query = base.find('?');
  if (query == std::string::npos) return base + "/" + database;
  std::string hosts = base.substr(0, query);
  while (!hosts.empty() && hosts.back() == '/') hosts.pop_back();
  return hosts + "/" + database + base.substr(query);
}

RawStore::RawStore(const std::string& database) : database_(database) {
  mongoc_init();
  bson_error_t error{};
  UriPtr uri(mongoc_uri_new_with_error(StoreBaseUrl().c_str(), &error));
  if (!uri) throw std::runtime_error(error.message);
  client_.reset(mongoc_client_new_from_uri(uri.get()));
  mongoc_client_set_error_api(client_.get(), MONGOC_ERROR_API_VERSION_2);
}

void RawStore::Drop() {
  mongoc_database_t* db = mongoc_client_get_database(client_.get(), database_.c_str());
  mongoc_database_drop(db, nullptr);
  mongoc_database_destroy(db);
}

void RawStore::Insert(const std::string& collection, const std::vector<mongos::Bson>& docs) {
  mongoc_collection_t* coll =
      mongoc_client_get_collection(client_.get(), database_.c_str(), collection.c_str());
  bson_error_t error{};
  for (const auto& doc : docs) {
    if (!mongoc_collection_insert_one(coll, doc.get(), nullptr, nullptr, &error)) {
      ADD_FAILURE() << "seed insert failed: " << error.message;
    }
  }
  mongoc_collection_destroy(coll);
}

void RawStore::DeleteOne(const std::string& collection, int64_t id) {
  mongos::Bson filter;
  BSON_APPEND_INT64(filter.get(), "_id", id);
  DeleteMany(collection, filter);
}

void RawStore::DeleteMany(const std::string& collection, const mongos::Bson& filter) {
  mongoc_collection_t* coll =
      mongoc_client_get_collection(client_.get(), database_.c_str(), collection.c_str());
  bson_error_t error{};
  if (!mongoc_collection_delete_many(coll, filter.get(), nullptr, nullptr, &error)) {
    ADD_FAILURE() << "delete failed: " << error.message;
  }
  mongoc_collection_destroy(coll);
}

void RawStore::CreateIndex(const std::string& collection, const mongos::Bson& keys, const std::string& name) {
  mongoc_database_t* db = mongoc_client_get_database(client_.get(), database_.c_str());
  mongos::Bson command, indexes, index;
  BSON_APPEND_DOCUMENT(index.get(), "key", keys.get());
  BSON_APPEND_UTF8(index.get(), "name", name.c_str());
  BSON_APPEND_DOCUMENT(indexes.get(), "0", index.get());
  BSON_APPEND_UTF8(command.get(), "createIndexes", collection.c_str());
  BSON_APPEND_ARRAY(command.get(), "indexes", indexes.get());
  bson_error_t error{};
  if (!mongoc_database_write_command_with_opts(db, command.get(), nullptr, nullptr, &error)) {
    ADD_FAILURE() << "createIndexes failed: " << error.message;
  }
  mongoc_database_destroy(db);
}

void RawStore::InsertBatched(const std::string& collection, const std::vector<mongos::Bson>& docs) {
  mongoc_collection_t* coll =
      mongoc_client_get_collection(client_.get(), database_.c_str(), collection.c_str());
  constexpr std::size_t kBatch = 10000;
  for (std::size_t start = 0; start < docs.size(); start += kBatch) {
    const std::size_t n = std::min(kBatch, docs.size() - start);
    auto** batch = static_cast<const bson_t**>(bson_malloc(sizeof(bson_t*) * n));
    for (std::size_t i = 0; i < n; ++i) batch[i] = docs[start + i].get();
    bson_error_t error{};
    if (!mongoc_collection_insert_many(coll, batch, n, nullptr, nullptr, &error)) {
      ADD_FAILURE() << "seed insert failed: " << error.message;
    }
    bson_free(batch);
  }
  mongoc_collection_destroy(coll);
}

int64_t RawStore::Count(const std::string& collection) const {
  mongoc_collection_t* coll =
      mongoc_client_get_collection(client_.get(), database_.c_str(), collection.c_str());
  mongos::Bson filter;
  bson_error_t error{};
  int64_t n = mongoc_collection_count_documents(coll, filter.get(), nullptr, nullptr, nullptr, &error);
  mongoc_collection_destroy(coll);
  return n;
}

std::vector<mongos::Bson> RawStore::FindAll(const std::string& collection, const mongos::Bson& sort) const {
  mongoc_collection_t* coll =
      mongoc_client_get_collection(client_.get(), database_.c_str(), collection.c_str());
  mongos::Bson filter, opts;
  if (!sort.empty()) BSON_APPEND_DOCUMENT(opts.get(), "sort", sort.get());
  CursorPtr cursor(mongoc_collection_find_with_opts(coll, filter.get(), opts.get(), nullptr));
  std::vector<mongos::Bson> out;
  const bson_t* doc = nullptr;
  while (mongoc_cursor_next(cursor.get(), &doc)) out.emplace_back(doc);
  bson_error_t error{};
  if (mongoc_cursor_error(cursor.get(), &error)) ADD_FAILURE() << "raw find failed: " << error.message;
  mongoc_collection_destroy(coll);
  return out;
}

std::vector<mongos::Bson> RawStore::ListIndexes(const std::string& collection) const {
  mongoc_collection_t* coll =
      mongoc_client_get_collection(client_.get(), database_.c_str(), collection.c_str());
  CursorPtr cursor(mongoc_collection_find_indexes_with_opts(coll, nullptr));
  std::vector<mongos::Bson> out;
  const bson_t* doc = nullptr;
  while (mongoc_cursor_next(cursor.get(), &doc)) out.emplace_back(doc);
  mongoc_collection_destroy(coll);
  return out;
}

std::vector<std::string> RawStore::CollectionNames() const {
  mongoc_database_t* db = mongoc_client_get_database(client_.get(), database_.c_str());
  bson_error_t error{};
  char** names = mongoc_database_get_collection_names_with_opts(db, nullptr, &error);
  std::vector<std::string> out;
  for (char** n = names; n != nullptr && *n != nullptr; ++n) out.emplace_back(*n);
  bson_strfreev(names);
  mongoc_database_destroy(db);
  return out;
}

}  // namespace orvik::testing
