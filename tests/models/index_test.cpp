// The initialisation sequence against a real store: every collection, every index.
#include "models/index.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/mongos/mongo_tool.hpp"
#include "models/registermod/register.hpp"
#include "tests/models/expected_indexes.hpp"
#include "tests/support/store.hpp"

namespace orvik::models {
namespace {

using mongos::Bson;

// One listed index in the comparable shape of ExpectedIndex.
struct Listed {
  std::string name;
  std::string keys;
  bool unique = false;
  int expireAfterSeconds = 0;
  // Stays true for an index without an expiry, so the check can run on every index.
  bool ttlIs32Bit = true;
};

// Fields may come in any order, and one the store leaves out keeps its default: no "unique" reads
// as false, no expiry as 0.
Listed describe(const Bson& index) {
  Listed out;
  bson_iter_t iter, keys;
  bson_iter_init(&iter, index.get());
  while (bson_iter_next(&iter)) {
    std::string_view field = bson_iter_key(&iter);
    if (field == "name") out.name = bson_iter_utf8(&iter, nullptr);
    if (field == "unique") out.unique = bson_iter_as_bool(&iter);
    if (field == "expireAfterSeconds") {
      out.expireAfterSeconds = static_cast<int>(bson_iter_as_int64(&iter));
      // The conversion above accepts wider number types too, so the stored type has to be noted
      // separately.
      out.ttlIs32Bit = BSON_ITER_HOLDS_INT32(&iter);
    }
    if (field == "key" && bson_iter_recurse(&iter, &keys)) {
      while (bson_iter_next(&keys)) {
        if (!out.keys.empty()) out.keys += ",";
        out.keys += std::string(bson_iter_key(&keys)) + ":" + std::to_string(bson_iter_as_int64(&keys));
      }
    }
  }
  return out;
}

// MongoDB's default name of a key list: the pairs joined by "_".
std::string defaultName(std::string keys) {
  // "appId:1,visitAt:-1" becomes "appId_1_visitAt_-1"; the minus sign stays.
  std::replace(keys.begin(), keys.end(), ':', '_');
  std::replace(keys.begin(), keys.end(), ',', '_');
  return keys;
}

// InitIndex takes no arguments and works through the global MgoManager, so SetUp has to put a
// connected manager there first. The raw_ store reads the same database independently of the code
// under test.
class InitIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = testing::UniqueDbName("stat");
    raw_ = std::make_unique<testing::RawStore>(database_);
    mongos::MgoManager = mongos::NewManager(testing::StoreUrl(database_));
    // Counts commands by name, including ones the server then answers with an error.
    mongos::MgoManager->SetCommandObserver([this](std::string_view command) {
      if (command == "createIndexes") ++createIndexes_;
      if (command == "dropIndexes") ++dropIndexes_;
    });
    // An Error is true when it holds a failure. raw_ already exists here, so TearDown can still
    // drop the database if connecting fails.
    ASSERT_FALSE(mongos::MgoManager->Connect());
  }
  void TearDown() override { raw_->Drop(); }

  // Every index of every statistics collection, `_id_` left out, by collection.
  std::map<std::string, std::vector<Listed>> listAll() const {
    std::map<std::string, std::vector<Listed>> out;
    for (const auto& collection : raw_->CollectionNames()) {
      for (const auto& index : raw_->ListIndexes(collection)) {
        Listed listed = describe(index);
        // A collection with nothing but `_id_` gets no entry at all, so the map's size counts only
        // collections with further indexes.
        if (listed.name != "_id_") out[collection].push_back(listed);
      }
    }
    return out;
  }

  void expectTheFullSchema() {
    auto listed = listAll();
    std::map<std::string, std::vector<ExpectedIndex>> expected;
    for (const auto& e : kExpectedIndexes) expected[e.collection].push_back(e);
    // Guards the table itself: losing the last row of a collection there would otherwise go
    // unnoticed if the schema lost it too.
    EXPECT_EQ(expected.size(), 36u);
    EXPECT_EQ(listed.size(), expected.size());
    for (const auto& [collection, indexes] : expected) {
      SCOPED_TRACE(collection);
      // Servers list indexes in orders of their own: each is found by its name.
      std::map<std::string, Listed> byName;
      // For a collection the store lacks, operator[] adds an empty list, which the size check
      // below reports. It would also change the size of listed, so that is compared before the
      // loop.
      for (const auto& index : listed[collection]) byName.emplace(index.name, index);
      // Equal sizes, with every expected name found below, also rule out extra indexes. A failed
      // ASSERT leaves only this helper; the calling test goes on.
      ASSERT_EQ(byName.size(), indexes.size());
      for (const auto& index : indexes) {
        SCOPED_TRACE(index.keys);
        auto found = byName.find(defaultName(index.keys));
        ASSERT_NE(found, byName.end());
        EXPECT_EQ(found->second.keys, index.keys);
        EXPECT_EQ(found->second.unique, index.unique);
        EXPECT_EQ(found->second.expireAfterSeconds, index.expireAfterSeconds);
        EXPECT_TRUE(found->second.ttlIs32Bit);
      }
      std::set<std::string> ids;
      // Listed afresh because listAll leaves `_id_` out.
      for (const auto& index : raw_->ListIndexes(collection)) ids.insert(describe(index).name);
      EXPECT_EQ(ids.count("_id_"), 1u);
    }
  }

  std::string database_;
  std::unique_ptr<testing::RawStore> raw_;
  int createIndexes_ = 0;
  int dropIndexes_ = 0;
};

TEST_F(InitIndexTest, BuildsEveryCollectionWithOneRequestEachAndAgainChangesNothing) {
  ASSERT_FALSE(InitIndex());
  // Checked before the second InitIndex, since the counter is not reset between runs.
  EXPECT_EQ(createIndexes_, 36) << "one createIndexes command per collection";
  expectTheFullSchema();
  // The package's tool is bound to the store: a read through it is answered.
  auto [exists, existsErr] = registermod::db->CollectionExists(mongos::Context::Background());
  EXPECT_FALSE(existsErr) << existsErr.Text();
  EXPECT_TRUE(exists);

  ASSERT_FALSE(InitIndex());
  expectTheFullSchema();
}

TEST_F(InitIndexTest, ConflictingOldIndexStaysAndTheRunGoesOn) {
  // A plain index under the name of a unique one the schema declares: the store refuses the
  // unique one with a conflict.
  auto tool = mongos::New(mongos::MgoManager, "channel_info");
  // Without options the index gets its default name, channel_1, the same as the unique one's.
  auto [names, err] = tool->CreateIndex(mongos::Context::Background(),
                                        {mongos::IndexModel{mongos::D{{"channel", 1}}, std::nullopt}});
  ASSERT_FALSE(err) << err.Text();
  // The conflict is not reported as a failure of the sequence.
  ASSERT_FALSE(InitIndex());
  auto listed = listAll();
  ASSERT_EQ(listed["channel_info"].size(), 1u);
  EXPECT_FALSE(listed["channel_info"][0].unique) << "the old definition is left untouched";
  // The 10 here and the 4 below are the rows kExpectedIndexes has for these collections, and
  // change with them.
  EXPECT_EQ(listed["log_register"].size(), 10u);
  EXPECT_EQ(listed["lottery_get_gift"].size(), 4u) << "the packages after it ran";
}

// Shares the set-up but calls the tool directly on small collections, without InitIndex.
class CreateIndexTest : public InitIndexTest {};

TEST_F(CreateIndexTest, AConflictFirstInTheListStillBuildsTheOthers) {
  auto tool = mongos::New(mongos::MgoManager, "c");
  const auto ctx = mongos::Context::Background();
  ASSERT_FALSE(tool->CreateIndex(ctx, {mongos::IndexModel{mongos::D{{"a", 1}}, std::nullopt}}).second);

  auto [names, err] = tool->CreateIndex(
      ctx, {mongos::IndexModel{mongos::D{{"a", 1}}, mongos::IndexOptions{.unique = true}},
            mongos::IndexModel{mongos::D{{"appId", 1}, {"visitAt", -1}}, std::nullopt},
            mongos::IndexModel{mongos::D{{"b", 1}}, mongos::IndexOptions{.name = std::string("bee")}}});
  ASSERT_FALSE(err) << err.Text();
  // Only the indexes now in place are named, in request order; the conflicting a_1 is left out.
  EXPECT_EQ(names, (std::vector<std::string>{"appId_1_visitAt_-1", "bee"}));
  auto listed = listAll()["c"];
  ASSERT_EQ(listed.size(), 3u);
  // None of the three is unique, so this holds whichever one the server lists first.
  EXPECT_FALSE(listed[0].unique);

  auto [single, singleErr] =
      tool->CreateIndex(ctx, {mongos::IndexModel{mongos::D{{"a", 1}}, mongos::IndexOptions{.unique = true}}});
  EXPECT_FALSE(singleErr);
  EXPECT_TRUE(single.empty()) << "a lone conflict counts as success with no names";

  auto [again, againErr] =
      tool->CreateIndex(ctx, {mongos::IndexModel{mongos::D{{"appId", 1}, {"visitAt", -1}}, std::nullopt}});
  EXPECT_FALSE(againErr);
  // Asking again for an identical index is no conflict: unlike the lone conflict above, its name
  // is returned.
  EXPECT_EQ(again, (std::vector<std::string>{"appId_1_visitAt_-1"}));

  EXPECT_EQ(tool->CreateIndex(ctx, {mongos::IndexModel{}}).second.Text(), "index model keys cannot be empty");
}

TEST_F(CreateIndexTest, DropIndexRefusesTheWildcardAndDropsOneByName) {
  auto tool = mongos::New(mongos::MgoManager, "d");
  const auto ctx = mongos::Context::Background();
  ASSERT_FALSE(tool->CreateIndex(ctx, {mongos::IndexModel{mongos::D{{"x", 1}}, std::nullopt},
                                       mongos::IndexModel{mongos::D{{"y", 1}}, std::nullopt}})
                   .second);
  // In MongoDB's dropIndexes, "*" means every index except `_id_`.
  EXPECT_EQ(tool->DropIndex(ctx, "*").Text(), "multiple indexes would be dropped");
  EXPECT_EQ(dropIndexes_, 0) << "the wildcard never reaches the store";
  EXPECT_EQ(listAll()["d"].size(), 2u);
  EXPECT_FALSE(tool->DropIndex(ctx, "x_1"));
  auto left = listAll()["d"];
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].name, "y_1");
  EXPECT_TRUE(tool->DropIndex(ctx, "nope_1")) << "the server's error for an unknown name";
  // x_1 and nope_1 were both sent; the refused "*" adds nothing.
  EXPECT_EQ(dropIndexes_, 2);
}

}  // namespace
}  // namespace orvik::models
