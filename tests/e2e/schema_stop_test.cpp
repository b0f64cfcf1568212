// A unique index that stored duplicates keep from being built stops the whole run.
#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/run.hpp"
#include "tests/support/store.hpp"

namespace orvik::testing {
namespace {

using mongos::Bson;

// Index build ids differ from one attempt to the next.
std::string withoutUuids(const std::string& text) {
  static const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  return std::regex_replace(text, uuid, "<uuid>");
}

// The "(codeName) errmsg" text the store gives for building this unique index over the
// documents in `database`, found on a scratch database with the plain driver.
std::string storeErrorFor(const std::string& database, const std::string& collection,
                          const std::string& field, const std::vector<Bson>& docs) {
  RawStore scratch(UniqueDbName("scratch"));
  scratch.Insert(collection, docs);
  mongoc_init();
  mongoc_client_t* client = mongoc_client_new(StoreBaseUrl().c_str());
  mongoc_client_set_error_api(client, MONGOC_ERROR_API_VERSION_2);
  mongoc_database_t* db = mongoc_client_get_database(client, scratch.database().c_str());
  Bson command = Bson::FromJson(fmt::format(
      R"({{"createIndexes": "{}", "indexes": [{{"key": {{"{}": 1}}, "name": "{}_1", "unique": true}}]}})",
      collection, field, field));
  Bson reply;
  bson_error_t error{};
  mongoc_database_write_command_with_opts(db, command.get(), nullptr, reply.out(), &error);
  bson_iter_t iter;
  std::string codeName =
      bson_iter_init_find(&iter, reply.get(), "codeName") ? bson_iter_utf8(&iter, nullptr) : "";
  std::string errmsg =
      bson_iter_init_find(&iter, reply.get(), "errmsg") ? bson_iter_utf8(&iter, nullptr) : "";
  mongoc_database_destroy(db);
  mongoc_client_destroy(client);
  scratch.Drop();
  for (auto at = errmsg.find(scratch.database()); at != std::string::npos;
       at = errmsg.find(scratch.database())) {
    errmsg.replace(at, scratch.database().size(), database);
  }
  return "(" + codeName + ") " + errmsg;
}

struct StopCase {
  std::string name;
  std::string collection;
  std::string field;
  std::string format;                    // "{}" for the error text, "%s" for the collection
  std::vector<std::string> builtBefore;  // collections of the packages that ran before
};

TEST(SchemaStop, FailedIndexStopsWithThePackagesMessageAndStatusTwo) {
  const std::vector<StopCase> cases = {
      {"first package, form A", "app_info", "appId", "app_info model set index err ==>[{}]", {}},
      {"third package, form B",
       "admin",
       "account",
       "Model admin InitIndex error {}",
       {"app_info", "authority"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string database = UniqueDbName("stat");
    RawStore raw(database);
    const std::vector<Bson> duplicates = {
        Bson::FromJson(fmt::format(R"({{"{}": 7}})", c.field)),
        Bson::FromJson(fmt::format(R"({{"{}": 7}})", c.field)),
    };
    raw.Insert(c.collection, duplicates);
    const std::string expected =
        fmt::format(fmt::runtime(c.format), storeErrorFor(database, c.collection, c.field, duplicates)) +
        "\n";

    RunResult run = RunOrvik({{"ORVIK_USER_STORE_URL", StoreUrl(UniqueDbName("users"))},
                              {"ORVIK_STAT_STORE_URL", StoreUrl(database)}});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(withoutUuids(run.err), withoutUuids(expected));
    const auto lines = run.OutLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "init"), 0) << run.out;
    EXPECT_EQ(run.out.find("begin"), std::string::npos) << run.out;
    for (const auto& before : c.builtBefore) {
      EXPECT_GT(raw.ListIndexes(before).size(), 1u) << before << " keeps its new index";
    }
    auto names = raw.CollectionNames();
    EXPECT_EQ(names.size(), c.builtBefore.size() + 1) << "no package after the failing one ran";
    raw.Drop();
  }
}

}  // namespace
}  // namespace orvik::testing
