// The model packages as another job meets them: what each declares, what a tool does before its
// package binds it, and binding without the statistics store's defaults.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/mongos/mongo_tool.hpp"
#include "models/activitymod/activity.hpp"
#include "models/appInfoMod/appInfo.hpp"
#include "models/channelmod/channel.hpp"
#include "models/channelmod/tag.hpp"
#include "models/index.hpp"
#include "models/registermod/register.hpp"
#include "models/syncvip/vip.hpp"
#include "tests/models/expected_indexes.hpp"
#include "tests/models/models_markdown.hpp"
#include "tests/support/store.hpp"

namespace orvik::models {
namespace {

using mongos::Context;
using mongos::M;

// Every call a consumer can make first on a tool: a read, a count, a write.
std::vector<std::string> refusals(const MongoTool& tool) {
  // The order of the texts matters to callers: element 0 is the Find refusal, 1 the Count, 2 the
  // InsertOne. BindingWithoutAManagerNamesMgoManager reads element 0.
  const Context ctx = Context::Background();
  std::vector<mongos::Bson> docs;
  std::vector<std::string> texts;
  texts.push_back(tool.Find(ctx, &docs, M{}).Text());
  texts.push_back(tool.Count(ctx, M{}).second.Text());
  texts.push_back(tool.InsertOne(ctx, M{{"a", 1}}).second.Text());
  return texts;
}

// Needs tools that nothing in the process has bound yet. The PackageBindingTest cases bind some of
// the same tools and TearDown does not unbind them, so this test has to come before them when they
// share a process.
TEST(Packages, EveryToolRefusesEachCallUntilItsPackageBindsIt) {
  const auto packages = Packages();
  // The fixed totals, 30 packages here and 36 collections at the end, keep the loops from passing
  // because a package dropped out of the list. Adding a package or a collection means raising
  // them.
  ASSERT_EQ(packages.size(), 30u);
  int collections = 0;
  for (const PackageDecl* package : packages) {
    for (const CollectionDecl& collection : package->collections) {
      SCOPED_TRACE(collection.collection);
      ++collections;
      const std::shared_ptr<MongoTool>& tool = *collection.tool;
      // Stops the test on a null tool, since the lines below dereference it.
      ASSERT_NE(tool, nullptr);
      EXPECT_EQ(tool->collName(), collection.collection);
      // The whole text is compared, so the message must name both the collection and the package
      // whose Init() or Bind() is wanted.
      const std::string expected = "collection \"" + std::string(collection.collection) +
                                   "\" is not bound to a store: call " + std::string(package->name) +
                                   "::Init() or " + std::string(package->name) + "::Bind() first";
      for (const std::string& text : refusals(*tool)) EXPECT_EQ(text, expected);
    }
  }
  EXPECT_EQ(collections, 36);
}

// Covers the entry points that take no manager and so fall back on mongos::MgoManager, which must
// still be null here. All the calls run while the array is being filled, before the first check.
TEST(Packages, BindingWithoutAManagerNamesMgoManager) {
  ASSERT_EQ(mongos::MgoManager, nullptr);
  const Context ctx = Context::Background();
  const struct {
    const char* name;
    Error err;
  } cases[] = {
      {"appInfoMod::Init()", appInfoMod::Init()},
      {"syncvip::Init(ctx)", syncvip::Init(ctx)},
      {"activitymod::InitAct(ctx)", activitymod::InitAct(ctx)},
      {"channelmod::Init()", channelmod::Init()},
      {"registermod::Bind()", registermod::Bind()},
      {"InitIndex()", InitIndex()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A substring is searched for, so each entry point may put its own words around the shared
    // message.
    EXPECT_NE(c.err.Text().find("no store manager to bind to: set mongos::MgoManager"), std::string::npos)
        << c.err.Text();
  }
  // A failed Init or Bind must leave the tools as they were: still refusing with the "not bound"
  // text rather than half set up.
  EXPECT_NE(refusals(*registermod::db)[0].find("not bound"), std::string::npos) << "nothing was bound";
  EXPECT_NE(refusals(*activitymod::dbAct)[0].find("not bound"), std::string::npos);
}

// A tool built directly with a null manager is a different state from a package tool nobody has
// bound, and its refusals carry a different text.
TEST(Packages, AToolMadeFromNoManagerRefusesInsteadOfCrashing) {
  auto tool = mongos::New(nullptr, "daily_report");
  for (const std::string& text : refusals(*tool)) {
    EXPECT_NE(text.find("collection \"daily_report\" has no store manager"), std::string::npos) << text;
  }
}

// One index of a declaration, in the shape of the expected list.
std::string keysOf(const IndexSpec& index) {
  // Writes keys as "userId:1,createdAt:-1", unlike IndexName, which joins the same parts with "_".
  std::string keys;
  for (const IndexKey& key : index.keys) {
    if (!keys.empty()) keys += ",";
    keys += std::string(key.field) + ":" + std::to_string(key.order);
  }
  return keys;
}

// Flattens the declarations into one list, by package, collection and index, and compares it with
// kExpectedIndexes position by position. Two indexes that swap places therefore fail, even though
// the set is the same.
TEST(Packages, DeclareTheIndexesTheSequenceCreatesInItsOrder) {
  std::vector<ExpectedIndex> declared;
  for (const PackageDecl* package : Packages()) {
    for (const CollectionDecl& collection : package->collections) {
      for (const IndexSpec& index : collection.indexes) {
        // The expected list holds a plain number, so an index without expiry is written as 0.
        declared.push_back({std::string(collection.collection), keysOf(index), index.unique,
                            index.expireAfterSeconds.value_or(0)});
      }
    }
  }
  // Has to be an ASSERT: the loop uses the same subscript for both lists and would run past the
  // shorter one if the sizes differed.
  ASSERT_EQ(declared.size(), kExpectedIndexes.size());
  for (std::size_t i = 0; i < declared.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(declared[i].collection, kExpectedIndexes[i].collection);
    EXPECT_EQ(declared[i].keys, kExpectedIndexes[i].keys);
    EXPECT_EQ(declared[i].unique, kExpectedIndexes[i].unique);
    EXPECT_EQ(declared[i].expireAfterSeconds, kExpectedIndexes[i].expireAfterSeconds);
  }
}

TEST(Packages, RecordsNameTheirStoredFields) {
  const CollectionDecl& registrations = registermod::Declaration().collections.at(0);
  EXPECT_EQ(registrations.record, "RegisterMod");
  // Guards the subscript 10 below as well as checking the count.
  ASSERT_EQ(registrations.fields.size(), 16u);
  EXPECT_EQ(registrations.fields.front(), "userId");
  EXPECT_EQ(registrations.fields[10], "promSeqe") << "the stored name, not the declared one";
  const CollectionDecl& vips = syncvip::Declaration().collections.at(0);
  EXPECT_EQ(vips.record, "") << "syncvip has name tables, no record type";
  EXPECT_EQ(vips.names, "SyncVip");
  ASSERT_EQ(vips.fields.size(), 21u);
  // The ends of the list are compared with the name table's own members, so the declaration and
  // the table have to agree on the stored names.
  EXPECT_EQ(vips.fields.front(), syncvip::FN.SyncVip.Amount);
  EXPECT_EQ(vips.fields.back(), syncvip::FN.SyncVip.UID);
}

// The example docs/models.md gives of the name tables.
static_assert(channelmod::FN.ChannelStat.NewAndroidCount == "newAndroidCount");
// Both checks run at compile time, so changing either stored name breaks the build. The example
// itself is fixed text in ModelsMarkdown and has to be edited along with them.
static_assert(channelmod::TN.ChannelStat == "channel_stat");

// What docs/models.md says of each package's types is so: a record is a type its headers
// declare, and name tables are the FN and TN members of its tag.hpp.
TEST(ModelsDoc, NamesOnlyTypesAndTablesThePackagesHave) {
  // A file that cannot be opened reads as an empty string, so a missing tag.hpp shows up as failed
  // searches below.
  auto text = [](const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  for (const PackageDecl* package : Packages()) {
    const std::string folder = std::string(ORVIK_SOURCE_DIR) + "/models/" + std::string(package->name) + "/";
    // All headers of the package folder are joined, because a record may be declared in any of
    // them.
    std::string headers;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.path().extension() == ".hpp") headers += text(entry.path().string());
    }
    for (const CollectionDecl& collection : package->collections) {
      SCOPED_TRACE(std::string(package->name) + " " + std::string(collection.collection));
      EXPECT_FALSE(!collection.record.empty() && !collection.names.empty()) << "a record or tables, not both";
      if (!collection.record.empty()) {
        // The search is for literal text, so "struct Name {" must stand on one line with single
        // spaces.
        EXPECT_NE(headers.find("struct " + std::string(collection.record) + " {"), std::string::npos)
            << "no such record type";
      }
      if (!collection.names.empty()) {
        const std::string tags = text(folder + "tag.hpp");
        const std::string names(collection.names);
        // For the names "SyncVip" the three searches want "struct TagSyncVip {", then "
        // TagSyncVip SyncVip;" and then "    .SyncVip = " with the collection's quoted name and a
        // comma. Spacing and indentation count, so reformatting tag.hpp can fail this test.
        EXPECT_NE(tags.find("struct Tag" + names + " {"), std::string::npos);
        EXPECT_NE(tags.find("  Tag" + names + " " + names + ";"), std::string::npos) << "no FN member";
        EXPECT_NE(tags.find("    ." + names + " = \"" + std::string(collection.collection) + "\","),
                  std::string::npos)
            << "no TN member naming the collection";
      }
      // A collection with neither a record nor tables may leave its fields empty, as the page then
      // refers to the index keys instead.
      if (!collection.record.empty() || !collection.names.empty()) {
        EXPECT_FALSE(collection.fields.empty());
      }
    }
  }
}

// Equality is exact, including line ends and the final newline. A missing page reads as empty and
// fails in the same way.
TEST(ModelsDoc, IsWhatThePackagesDeclare) {
  std::ifstream file(ORVIK_SOURCE_DIR "/docs/models.md");
  const std::string written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, ModelsMarkdown())
      << "docs/models.md is out of date: build/dev/tests/models_doc > docs/models.md";
}

// Binding on a real store, over a manager of the test's own.
class PackageBindingTest : public ::testing::Test {
 protected:
  // raw_ is made before the ASSERT because GoogleTest runs TearDown even when SetUp ends early,
  // and TearDown uses it.
  void SetUp() override {
    database_ = testing::UniqueDbName("reports");
    raw_ = std::make_unique<testing::RawStore>(database_);
    manager_ = mongos::NewManager(testing::StoreUrl(database_));
    ASSERT_FALSE(manager_->Connect());
  }
  void TearDown() override { raw_->Drop(); }

  std::string database_;
  std::unique_ptr<testing::RawStore> raw_;
  std::shared_ptr<mongos::Manager> manager_;
};

TEST_F(PackageBindingTest, BindCreatesNothingAndReadsAnotherDeployment) {
  // Inserting through raw_ creates the collection with its built-in _id_ index, so the count of 1
  // after Bind shows that Bind added no index.
  raw_->Insert("log_register", {mongos::Bson::FromJson(R"({"userId": 7, "appId": 888})")});
  ASSERT_FALSE(registermod::Bind(manager_));
  EXPECT_EQ(raw_->ListIndexes("log_register").size(), 1u) << "only _id_";
  // The only document was written past the package, so getting user 7 back shows that the tool
  // reads the database manager_ is connected to.
  auto [ids, err] = registermod::RegisteredUsers(Context::Background(), 888, 1, 10);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(ids, std::vector<uint64_t>{7});
  EXPECT_EQ(mongos::MgoManager, nullptr) << "the statistics store's manager is not needed";
}

// Runs Init twice on the same manager, first with a context already cancelled, then with a live
// one. The first run must leave no collection behind, and must not keep the second from
// succeeding.
TEST_F(PackageBindingTest, InitWithinAContextCreatesOnTheGivenManagerOrStopsWithIt) {
  const Context cancelled = Context::Background().WithCancel();
  cancelled.Cancel();
  Error stop = channelmod::Init(cancelled, manager_);
  EXPECT_EQ(stop.Text(), "channel_info model set index err ==>[context canceled]");
  EXPECT_TRUE(raw_->CollectionNames().empty());

  ASSERT_FALSE(channelmod::Init(Context::Background().WithTimeout(std::chrono::seconds(10)), manager_));
  // Two indexes are the built-in _id_ and one created by Init.
  EXPECT_EQ(raw_->ListIndexes("channel_info").size(), 2u);
  EXPECT_EQ(raw_->ListIndexes("channel_settlement").size(), 2u);
  EXPECT_EQ(channelmod::dbStat->db(), manager_);
}

}  // namespace
}  // namespace orvik::models
