// The collection tool against a real store: reads, inserts, deletes and bulk writes.
#include "common/mongos/mongo_tool.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/store.hpp"

namespace orvik::mongos {
namespace {

// InsertOne is given an Item with no ID set and returns the hex of the ObjectId the store holds
// for it, so tests need not fill ID in.
struct Item {
  ObjectId ID;
  std::string Name;
  int32_t N = 0;
  Time CreatedAt;
  Time UpdatedAt;
  // The second text of each Field is the key in the stored document: a test that reads raw
  // documents looks up "_id" and "createdAt", not the member names.
  static constexpr auto kFields = std::tuple{
      Field("ID", "_id", "id", &Item::ID, kStoreOmitEmpty),
      Field("Name", "name", "name", &Item::Name),
      Field("N", "n", "n", &Item::N),
      Field("CreatedAt", "createdAt", "", &Item::CreatedAt),
      Field("UpdatedAt", "updatedAt", "", &Item::UpdatedAt),
  };
};

// Has neither an ID nor an UpdatedAt. Tests can thus check that ids are made for records that hold
// none, and that stamping adds no key the record does not declare.
struct Created {
  std::string Name;
  Time CreatedAt;
  static constexpr auto kFields = std::tuple{Field("Name", "name", "name", &Created::Name),
                                             Field("CreatedAt", "createdAt", "", &Created::CreatedAt)};
};

// Its _id is text, so after an insert there is no ObjectId to report and InsertOne gives an empty
// hex.
struct TextKeyed {
  std::string Id;
  std::string Name;
  static constexpr auto kFields =
      std::tuple{Field("Id", "_id", "id", &TextKeyed::Id), Field("Name", "name", "name", &TextKeyed::Name)};
};

// A record with texts at every depth: its inserted documents are checked by the layer alone.
struct Nested {
  std::string Text;
  std::vector<std::string> Texts;
  static constexpr auto kFields =
      std::tuple{Field("Text", "text", "", &Nested::Text), Field("Texts", "texts", "", &Nested::Texts)};
};
struct Typed {
  std::string Name;
  Nested Inner;
  static constexpr auto kFields =
      std::tuple{Field("Name", "name", "", &Typed::Name), Field("Inner", "inner", "", &Typed::Inner)};
};
// The same with a generic value beside them: the driver checks its documents.
struct Open {
  std::string Name;
  Nested Inner;
  // This member alone makes Open differ from Typed. Its type is open at run time, so the layer
  // cannot vouch for the keys inside it.
  Value Extra;
  static constexpr auto kFields =
      std::tuple{Field("Name", "name", "", &Open::Name), Field("Inner", "inner", "", &Open::Inner),
                 Field("Extra", "extra", "", &Open::Extra)};
};
// The insert test below needs these two records to take different paths. If the classification
// changed, the build would stop here instead of the test running the same path twice.
static_assert(FullyTyped<Typed>() && !FullyTyped<Open>());

// Each test works in a database of its own. Documents are planted and inspected through raw_,
// beside the tool, so a mistake in the tool's encoding cannot hide behind the same mistake in its
// decoding.
class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name comes first because both the raw store and the manager's URL are built from it;
    // they must point at the same database.
    database_ = testing::UniqueDbName("tool");
    raw_ = std::make_unique<testing::RawStore>(database_);
    manager_ = NewManager(testing::StoreUrl(database_));
    // An Error is true when something failed. A failed assertion here leaves SetUp, and GoogleTest
    // then skips the test body, so no test runs with a null tool_.
    ASSERT_FALSE(manager_->Connect());
    tool_ = New(manager_, "items");
  }
  // GoogleTest calls this even when SetUp failed at the connection, which is why raw_ is made
  // before that assertion.
  void TearDown() override { raw_->Drop(); }

  // Documents {name: "item<i>", n: i} for i in [0, count), with ObjectIds from the driver.
  void seed(int count) {
    std::vector<Bson> docs;
    for (int i = 0; i < count; ++i) {
      // Doubled braces are how fmt writes a literal brace: for i = 2 the text is {"name": "item2",
      // "n": 2}.
      docs.push_back(Bson::FromJson(fmt::format(R"({{"name": "item{}", "n": {}}})", i, i)));
    }
    raw_->Insert("items", docs);
  }
  // Keeps the order of the list, so comparing the result checks both which documents matched and
  // how they were sorted.
  std::vector<int32_t> ns(const std::vector<Item>& items) {
    std::vector<int32_t> out;
    for (const auto& i : items) out.push_back(i.N);
    return out;
  }
  // The upper end is left out: range(40, 60) holds 40 to 59, which is 20 numbers.
  static std::vector<int32_t> range(int32_t from, int32_t to) {
    std::vector<int32_t> out;
    for (int32_t i = from; i < to; ++i) out.push_back(i);
    return out;
  }

  Context ctx_ = Context::Background();
  std::string database_;
  std::unique_ptr<testing::RawStore> raw_;
  std::shared_ptr<Manager> manager_;
  std::shared_ptr<MongoTool> tool_;
};

TEST_F(ToolTest, OneDocumentReadsReportMissesAsTheirContractSays) {
  seed(3);
  Item target;
  target.Name = "kept";
  // FindOne takes a miss as success and leaves the target alone, so a caller can tell it only by
  // the target. FindOneEx reports the same miss as an error of its own kind.
  EXPECT_FALSE(tool_->FindOne(ctx_, &target, M{{"n", 99}}));
  EXPECT_EQ(target.Name, "kept");
  EXPECT_TRUE(tool_->FindOneEx(ctx_, &target, M{{"n", 99}}).IsNoDocuments());
  EXPECT_EQ(target.Name, "kept");

  // Comparing the text with "" instead of testing for an error makes a failure print the message.
  ASSERT_EQ(tool_->FindOneEx(ctx_, &target, M{{"n", 2}}).Text(), "");
  EXPECT_EQ(target.Name, "item2");
  // The target still holds item2 here, so N == 1 shows that a hit overwrites an earlier result.
  ASSERT_FALSE(tool_->QueryOne(ctx_, &target, D{{"name", "item1"}, {"n", 1}}));
  EXPECT_EQ(target.N, 1);
}

TEST_F(ToolTest, FindByIdComparesTextAsText) {
  Item stored;
  stored.Name = "oid";
  auto [hex, err] = tool_->InsertOne(ctx_, &stored);
  ASSERT_FALSE(err);
  Item target;
  // A miss is no error here either. The id is compared with the type it was given, so the caller
  // must turn a hex text into an ObjectId first, as the next lines do.
  EXPECT_FALSE(tool_->FindById(ctx_, &target, hex));
  EXPECT_EQ(target.Name, "") << "a hex text is not an ObjectId";
  bson_oid_t oid;
  bson_oid_init_from_string(&oid, hex.c_str());
  ASSERT_FALSE(tool_->FindById(ctx_, &target, ObjectId{oid}));
  EXPECT_EQ(target.Name, "oid");
  // Deleting follows the same rule: the hex text matches nothing, which gives a count of 0 and no
  // error, and the document stays.
  auto [deleted, delErr] = tool_->DeleteById(ctx_, hex);
  EXPECT_FALSE(delErr);
  EXPECT_EQ(deleted, 0);
}

TEST_F(ToolTest, FindReplacesTheListWithWhatMatches) {
  seed(5);
  // The two default elements are there to be replaced. Had the results been appended, the numbers
  // would read 0, 0, 4, 3.
  std::vector<Item> list(2);
  ASSERT_FALSE(tool_->Find(ctx_, &list, M{{"n", M{{"$gte", 3}}}}, {{.sort = D{{"n", -1}}}}));
  EXPECT_EQ(ns(list), (std::vector<int32_t>{4, 3}));
  // With no match the list is emptied, so the 4 and 3 of the read before cannot be taken for a
  // result.
  ASSERT_FALSE(tool_->Find(ctx_, &list, M{{"n", 99}}));
  EXPECT_TRUE(list.empty());
}

TEST_F(ToolTest, FindReusingRefillsTheListAndResetsWhatADocumentLacks) {
  raw_->Insert("items", {Bson::FromJson(R"({"name": "a long name that lives on the heap", "n": 1})"),
                         Bson::FromJson(R"({"name": "b", "n": 2})"), Bson::FromJson(R"({"n": 3})")});
  std::vector<Item> list(5);  // more elements than documents: the list ends with the documents
  // Sorted by n, the third document lands in this element and has neither a name nor a createdAt.
  // Both old values must go, or data of one read would show up in the next.
  list[2].Name = "left from an earlier read";
  list[2].CreatedAt = Time::Now();
  ASSERT_FALSE(tool_->FindReusing(ctx_, &list, M{}, {{.sort = D{{"n", 1}}}}));
  EXPECT_EQ(ns(list), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(list[0].Name, "a long name that lives on the heap");
  EXPECT_EQ(list[2].Name, "") << "a field the document lacks takes its default, as with Find";
  EXPECT_TRUE(list[2].CreatedAt.IsZero());

  // The name has 34 characters, too long for the inline buffer of the common standard libraries,
  // so its data lies on the heap. The same address after the next read means the string kept its
  // allocation.
  const char* reused = list[0].Name.data();
  ASSERT_FALSE(tool_->FindReusing(ctx_, &list, M{{"n", 1}}));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].Name.data(), reused) << "the text was decoded into the memory it held";

  ASSERT_FALSE(tool_->FindReusing(ctx_, &list, M{{"n", 99}}));
  EXPECT_TRUE(list.empty());
  std::vector<Item>* none = nullptr;
  EXPECT_EQ(tool_->FindReusing(ctx_, none, M{}).Text(), "interface must be a  Ptr");
}

TEST_F(ToolTest, ForEachStreamsEveryMatchUntilTheCallbackEndsIt) {
  seed(250);
  // Sorting by n makes the document at position i hold n == i, so positions and values can be
  // compared directly. With 250 documents in batches of 40 there are six full batches and a last
  // one of 10.
  const std::vector<FindOptions> byN = {{.sort = D{{"n", 1}}, .batchSize = 40}};
  struct Case {
    std::string name;
    int stopAfter;  // the callback returns false at this document; 0: never
    std::vector<int32_t> seen;
  };
  // The callback's last document counts as seen: with stopAfter 95 it has received 0 to 94 when it
  // returns false.
  const std::vector<Case> cases = {
      {"all of them, batch after batch", 0, range(0, 250)},
      {"ended by the callback inside a batch", 95, range(0, 95)},
      {"ended at the first", 1, range(0, 1)},
  };
  // The store's batches are fetched as the callback gets to them: the document numbered i comes
  // after i / 40 further batches, and none is fetched past the one the callback ended in.
  std::atomic<int> getMores{0};
  // A manager of its own carries the observer, so the traffic of the fixture's tool_ does not
  // enter the count.
  auto watched = NewManager(testing::StoreUrl(database_));
  watched->SetCommandObserver([&getMores](const CommandEvent& e) {
    if (e.name == "getMore") ++getMores;
  });
  ASSERT_FALSE(watched->Connect());
  auto tool = New(watched, "items");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> seen;
    std::vector<int> fetchedBefore;
    // The counter is shared by the cases and would otherwise carry over the fetches of the one
    // before.
    getMores = 0;
    Error err = tool->ForEach<Item>(
        ctx_, M{},
        [&](Item& item) {
          seen.push_back(item.N);
          // The count is recorded here and checked after the read, because the ASSERT macros
          // return without a value and cannot stand in a callback that returns bool.
          fetchedBefore.push_back(getMores.load());
          // The size is at least 1 by now, so a stopAfter of 0 is not met and the read goes on to
          // its end.
          return static_cast<int>(seen.size()) != c.stopAfter;
        },
        byN);
    EXPECT_FALSE(err) << err.Text();
    EXPECT_EQ(seen, c.seen);
    for (std::size_t i = 0; i < fetchedBefore.size(); ++i) {
      ASSERT_EQ(fetchedBefore[i], static_cast<int>(i) / 40) << "batches fetched before document " << i;
    }
    if (c.stopAfter != 0) {
      // For stopAfter 95 the last document has position 94, and 94 / 40 gives 2 fetches. A third
      // would mean the read went on after the callback had said no.
      EXPECT_EQ(getMores.load(), (c.stopAfter - 1) / 40) << "a batch fetched after the callback ended";
    }
  }
  // A document the record cannot take ends the read with the decoder's error, after the ones
  // before it.
  raw_->Insert("items", {Bson::FromJson(R"({"name": "bad", "n": "text", "order": 1})")});
  int before = 0;
  // The filter picks just the bad document. The count staying 0 shows that decoding fails before
  // the callback is called, so a callback does not see a half-filled record.
  Error bad = tool_->ForEach<Item>(ctx_, M{{"name", "bad"}}, [&](Item&) { return ++before > 0; });
  EXPECT_TRUE(bad.IsDecode()) << bad.Text();
  EXPECT_EQ(before, 0);
  // A context that ended ends the read with its kind.
  Context cancelled = Context::Background().WithCancel();
  cancelled.Cancel();
  EXPECT_TRUE(tool_->ForEach<M>(cancelled, M{}, [](M&) { return true; }).IsCancelled());
}

// A cursor the caller steps: batches come as the steps get to them, each step within its own
// context; one dropped before its end is closed on the store.
TEST_F(ToolTest, ACursorStepsBatchByBatchAndIsClosedOnTheStoreWhenDropped) {
  seed(250);
  std::atomic<int> getMores{0}, kills{0};
  auto watched = NewManager(testing::StoreUrl(database_));
  watched->SetCommandObserver([&](const CommandEvent& e) {
    if (e.name == "getMore") ++getMores;
    if (e.name == "killCursors") ++kills;
  });
  ASSERT_FALSE(watched->Connect());
  auto tool = New(watched, "items");
  const std::vector<FindOptions> byN = {{.sort = D{{"n", 1}}, .batchSize = 40}};
  // A fresh context for each call makes the five seconds a limit on one step, not on the whole
  // read.
  auto step = [] { return Context::Background().WithTimeout(std::chrono::seconds(5)); };
  {
    // The enclosing braces matter: the cursor is destroyed at the closing one, and the number of
    // killCursors commands is checked after that.
    auto [cursor, err] = tool->Open<Item>(step(), M{}, byN);
    ASSERT_FALSE(err) << err.Text();
    std::vector<int32_t> seen;
    Item item;
    for (;;) {
      auto [more, stepErr] = cursor.Next(step(), &item);
      ASSERT_FALSE(stepErr) << stepErr.Text();
      // No document and no error together mean the end, so the error has to be looked at first.
      if (!more) break;
      // Checked before the number is added, so the size is the position of the document just
      // received.
      ASSERT_EQ(getMores.load(), static_cast<int>(seen.size()) / 40) << "a batch fetched ahead of the steps";
      seen.push_back(item.N);
    }
    EXPECT_EQ(seen, range(0, 250));
    EXPECT_FALSE(cursor.Next(step(), &item).first) << "an ended cursor stays ended";
  }
  EXPECT_EQ(kills.load(), 0) << "a cursor read to its end has nothing left on the store";

  getMores = 0;
  {
    auto [cursor, err] = tool->Open<M>(step(), M{}, byN);
    ASSERT_FALSE(err);
    M doc;
    // Fifty steps end inside the second batch, with most of the 250 documents still unread, so the
    // store keeps its side of the cursor open.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(cursor.Next(step(), &doc).first);
    // A step whose context has ended fails and leaves the cursor as it was.
    Context cancelled = Context::Background().WithCancel();
    cancelled.Cancel();
    EXPECT_TRUE(cursor.Next(cancelled, &doc).second.IsCancelled());
    ASSERT_TRUE(cursor.Next(step(), &doc).first);
    // The steps before gave 0 to 49, so 50 shows that the cancelled step did not swallow a
    // document.
    EXPECT_EQ(doc.at("n"), Value(50));
  }
  // The counter was 0 after the first cursor and has not been reset, so this one command belongs
  // to the second.
  EXPECT_EQ(kills.load(), 1) << "the cursor dropped early was closed on the store";

  raw_->Insert("items", {Bson::FromJson(R"({"name": "bad", "n": "text"})")});
  // Opening succeeds although the document does not fit the record. The mismatch comes up at the
  // step that decodes it, so callers have to check the error of each step too.
  auto [cursor, err] = tool->Open<Item>(step(), M{{"name", "bad"}});
  ASSERT_FALSE(err);
  Item item;
  EXPECT_TRUE(cursor.Next(step(), &item).second.IsDecode());
}

TEST_F(ToolTest, FindByPageWindowsOverrideTheCallersOptions) {
  seed(100);
  struct Case {
    std::string name;
    PageAndSort page;
    std::vector<FindOptions> opts;
    std::vector<int32_t> expected;
  };
  // Page numbers start at 1: page 3 of 20 skips (3 - 1) * 20 = 40 documents and gives 40 to 59. In
  // the overridden case the caller's own skip and limit would have given 5 to 99 instead of 10 to
  // 19. The caller's sort counts only while the page brings none.
  const std::vector<Case> cases = {
      {"page 3 of 20", {.Page = 3, .PageSize = 20, .Sort = M{{"n", 1}}}, {}, range(40, 60)},
      {"page 1", {.Page = 1, .PageSize = 5, .Sort = M{{"n", 1}}}, {}, range(0, 5)},
      {"caller skip and limit overridden",
       {.Page = 2, .PageSize = 10, .Sort = M{{"n", 1}}},
       {{.skip = 5, .limit = 100}},
       range(10, 20)},
      {"caller sort survives", {.Page = 1, .PageSize = 3}, {{.sort = D{{"n", -1}}}}, {99, 98, 97}},
      {"request sort wins",
       {.Page = 1, .PageSize = 2, .Sort = M{{"n", 1}}},
       {{.sort = D{{"n", -1}}}},
       {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Item> list;
    ASSERT_FALSE(tool_->FindByPage(ctx_, &list, M{}, &c.page, c.opts));
    EXPECT_EQ(ns(list), c.expected);
  }
}

TEST_F(ToolTest, BadTargetsAndRequestsNeverReachTheStore) {
  // An unconnected manager would answer "client is disconnected" to anything that got through.
  auto offline = New(NewManager("mongodb://127.0.0.1:1/none"), "items");
  std::vector<Item> list;
  Item one;
  std::vector<Item>* none = nullptr;
  const PageAndSort page{.Page = 1, .PageSize = 10};
  const PageAndSort zero{.Page = 0, .PageSize = 10};
  // The skip would be (INT64_MAX - 1) * 2, which does not fit into 64 bits.
  const PageAndSort far{.Page = INT64_MAX, .PageSize = 2};
  // Here subtracting 1 from the page already overflows, before any multiplication, so the range
  // has to be checked ahead of the arithmetic.
  const PageAndSort lowest{.Page = INT64_MIN, .PageSize = 1};
  struct Case {
    std::string name;
    Error err;
    std::string expected;
  };
  // The calls run while this table is built; the loop below only compares texts. The bad target
  // with no page as well fixes the order of the checks: the target is judged first. The texts are
  // compared whole, double spaces included.
  const std::vector<Case> cases = {
      {"Find by value", offline->Find(ctx_, list, M{}), "interface must be a  Ptr"},
      {"Find nil", offline->Find(ctx_, none, M{}), "interface must be a  Ptr"},
      {"Find single record", offline->Find(ctx_, &one, M{}), "interface must be a  slice"},
      {"FindByPage bad target, no page", offline->FindByPage(ctx_, &one, M{}, nullptr),
       "interface must be a  slice"},
      {"FindByPage no page", offline->FindByPage(ctx_, &list, M{}, nullptr), "page must not nil"},
      {"FindByPage page 0", offline->FindByPage(ctx_, &list, M{}, &zero), "page and  PageSize must not nil"},
      {"FindByPage skip past int64", offline->FindByPage(ctx_, &list, M{}, &far),
       "page and  PageSize overflow the skip count"},
      {"FindByPage lowest page", offline->FindByPage(ctx_, &list, M{}, &lowest),
       "page and  PageSize overflow the skip count"},
      {"Aggregate by value", offline->Aggregate(ctx_, list, {}), "interface must be a  Ptr"},
      {"Aggregate single record", offline->Aggregate(ctx_, &one, {}), "interface must be a  slice"},
      {"InsertMany by value", offline->InsertMany(ctx_, list).second, "interface must be a  Ptr"},
      {"InsertMany single record", offline->InsertMany(ctx_, &one).second, "interface must be a  slice"},
      {"then the store", offline->FindByPage(ctx_, &list, M{}, &page), "client is disconnected"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.err.Text(), c.expected) << c.name;
}

TEST_F(ToolTest, AggregatesAndCounts) {
  seed(10);
  // The stages run in the order of the list: of 0 to 9 the match leaves 7, 8 and 9, and the sort
  // fixes which of them comes first.
  const std::vector<M> pipeline = {M{{"$match", M{{"n", M{{"$gte", 7}}}}}}, M{{"$sort", M{{"n", 1}}}}};
  std::vector<Item> list(1);
  ASSERT_FALSE(tool_->Aggregate(ctx_, &list, pipeline));
  EXPECT_EQ(ns(list), (std::vector<int32_t>{7, 8, 9}));
  Item first;
  // Of the three results the target takes the first, so the pipeline's sort decides which record
  // the caller gets.
  ASSERT_FALSE(tool_->ObjectAggregate(ctx_, &first, pipeline));
  EXPECT_EQ(first.N, 7);
  Item untouched;
  // No seeded document holds -1, so finding it afterwards shows that an empty result left the
  // target alone. Like FindOne, the call reports no error for that.
  untouched.N = -1;
  ASSERT_FALSE(tool_->ObjectAggregate(ctx_, &untouched, {M{{"$match", M{{"n", 99}}}}}));
  EXPECT_EQ(untouched.N, -1);

  auto [count, countErr] = tool_->Count(ctx_, M{{"n", M{{"$lt", 4}}}});
  EXPECT_FALSE(countErr);
  EXPECT_EQ(count, 4);
  // Takes no filter: the figure is for the whole collection, not for the matches counted above.
  auto [estimated, estErr] = tool_->EstimatedCount(ctx_);
  EXPECT_FALSE(estErr);
  EXPECT_EQ(estimated, 10);
  auto [many, manyErr] = tool_->Exists(ctx_, M{{"n", M{{"$gte", 0}}}});
  EXPECT_FALSE(manyErr);
  EXPECT_TRUE(many);
  auto [none, noneErr] = tool_->Exists(ctx_, D{{"n", 99}});
  EXPECT_FALSE(noneErr);
  EXPECT_FALSE(none);
}

TEST_F(ToolTest, GenericDocumentsKeepTheDriversOwnValues) {
  Bson doc = Bson::FromJson(
      R"({"_id": 1, "at": {"$date": "2024-01-01T00:00:00.123Z"}, "amount": {"$numberDecimal": "12.50"}})");
  raw_->Insert("items", {doc});
  std::vector<M> list;
  ASSERT_FALSE(tool_->Find(ctx_, &list, M{}));
  ASSERT_EQ(list.size(), 1u);
  // The type is asserted before the value is taken out, so a wrong type ends the test here and not
  // inside As. The 123 milliseconds must survive the way through Time.
  ASSERT_TRUE(list[0]["at"].Is<Time>());
  EXPECT_EQ(list[0]["at"].As<Time>().RFC3339Nano(), "2024-01-01T00:00:00.123Z");
  // The amount stays the driver's own decimal type and is not turned into this code's Decimal.
  ASSERT_TRUE(list[0]["amount"].Is<bson_decimal128_t>());
}

TEST_F(ToolTest, InsertOneStampsRecordsNotMaps) {
  Item item;
  item.Name = "new";
  // Old times are set on purpose: the checks below show that an insert overwrites CreatedAt even
  // when the caller filled it in.
  item.CreatedAt = Time::FromUnixMilli(1000);
  item.UpdatedAt = Time::FromUnixMilli(1000);
  const Time before = Time::Now();
  auto [hex, err] = tool_->InsertOne(ctx_, &item);
  ASSERT_FALSE(err) << err.Text();
  // An ObjectId has 12 bytes, so its hex has 24 digits.
  ASSERT_EQ(hex.size(), 24u);
  std::string lower = hex;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  EXPECT_EQ(hex, lower);
  // Compared in milliseconds, since that is as fine as a BSON date gets. An exact comparison of
  // Time values could fail on digits the store does not keep.
  EXPECT_GE(item.CreatedAt.UnixMilli(), before.UnixMilli());
  EXPECT_GE(item.UpdatedAt.UnixMilli(), item.CreatedAt.UnixMilli());

  auto stored = raw_->FindAll("items");
  ASSERT_EQ(stored.size(), 1u);
  M doc = ReadM(stored[0].get());
  EXPECT_EQ(doc["_id"].As<ObjectId>().Hex(), hex);
  // Equal times in the record and the store mean that the caller's object is stamped in place and
  // what is stored is what the caller sees.
  EXPECT_EQ(doc["createdAt"].As<Time>().UnixMilli(), item.CreatedAt.UnixMilli());
  EXPECT_EQ(doc["updatedAt"].As<Time>().UnixMilli(), item.UpdatedAt.UnixMilli());

  TextKeyed keyed{"k1", "text id"};
  auto [noHex, keyedErr] = tool_->InsertOne(ctx_, &keyed);
  EXPECT_FALSE(keyedErr);
  EXPECT_EQ(noHex, "");

  M map{{"_id", "m1"}, {"name", "map"}};
  auto [mapHex, mapErr] = tool_->InsertOne(ctx_, map);
  EXPECT_FALSE(mapErr);
  Bson mapDoc;
  ASSERT_FALSE(tool_->FindById(ctx_, &mapDoc, "m1"));
  // Comparing the whole text shows that nothing was added: a map is stored with just the keys it
  // came with, no createdAt or updatedAt.
  EXPECT_EQ(mapDoc.Json(), R"({ "_id" : "m1", "name" : "map" })");

  ASSERT_FALSE(tool_->InsertOneTiny(ctx_, D{{"_id", "tiny"}, {"when", Time::FromUnixMilli(5)}}));
  // The item, the text-keyed record, the map and the tiny document make four.
  EXPECT_EQ(raw_->FindAll("items").size(), 4u);
}

TEST_F(ToolTest, InsertManyStampsEachElementAndKeepsOrder) {
  std::vector<Created> list = {{"a", {}}, {"b", {}}, {"c", {}}};
  auto [ids, err] = tool_->InsertMany(ctx_, &list);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(ids.size(), 3u);
  auto stored = raw_->FindAll("items");
  ASSERT_EQ(stored.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    M doc = ReadM(stored[i].get());
    // Relies on the raw store giving the documents in the order they were inserted, so that
    // position i means the same in the list, the ids and the store.
    EXPECT_EQ(doc["_id"].As<ObjectId>(), ids[i].As<ObjectId>());
    EXPECT_EQ(doc["name"].As<std::string>(), list[i].Name);
    EXPECT_EQ(doc["createdAt"].As<Time>().UnixMilli(), list[i].CreatedAt.UnixMilli());
    EXPECT_FALSE(list[i].CreatedAt.IsZero());
    EXPECT_EQ(doc.count("updatedAt"), 0u);
  }

  std::vector<Created> empty;
  auto [noIds, emptyErr] = tool_->InsertMany(ctx_, &empty);
  EXPECT_EQ(emptyErr.Text(), "must provide at least one element in input slice");
  EXPECT_TRUE(noIds.empty());
}

// Appends every record of the list to the buffer, then inserts the buffer.
Error insertBuffered(const MongoTool& tool, std::vector<Created>& list, InsertBuffer& buffer) {
  for (auto& record : list) {
    // An error here returns before the insert, so nothing of this list is sent. The records are
    // not const because appending stamps their CreatedAt.
    if (Error err = buffer.Append(record)) return err;
  }
  return tool.InsertBuffered(Context::Background(), buffer);
}

TEST_F(ToolTest, InsertBufferedCountsWhatAnOrderedInsertStoredBeforeItsFirstError) {
  ASSERT_FALSE(tool_->CreateIndex(ctx_, {IndexModel{D{{"name", 1}}, IndexOptions{.unique = true}}}).second);
  // Planted beside the tool, so that the third record of the list runs into the unique index after
  // two have gone in.
  raw_->Insert("items", {Bson::FromJson(R"({"name": "c"})")});
  InsertBuffer buffer;
  std::vector<Created> list = {{"a", {}}, {"b", {}}, {"c", {}}, {"d", {}}};
  for (auto& record : list) ASSERT_FALSE(buffer.Append(record));
  // Starts at a value no count can have, so the 2 below must have been written by the call,
  // although that call fails.
  int64_t stored = -1;
  Error err = tool_->InsertBuffered(ctx_, buffer, &stored);
  EXPECT_EQ(err.code(), 11000) << err.Text();
  EXPECT_EQ(stored, 2) << "a and b, before the duplicate";
  // The planted c plus a and b. The record d comes after the error of an ordered insert and is not
  // tried.
  EXPECT_EQ(raw_->Count("items"), 3);

  std::vector<Created> more = {{"e", {}}, {"f", {}}};
  for (auto& record : more) ASSERT_FALSE(buffer.Append(record));
  // The same buffer works again after a failed insert. Had it still held the first records, a
  // would now be the duplicate and the insert would fail.
  ASSERT_FALSE(tool_->InsertBuffered(ctx_, buffer, &stored));
  EXPECT_EQ(stored, 2) << "counted afresh";
}

// Records whose values all have types of their own are inserted without the driver's check of
// each document, which has nothing to find in them: their texts are stored byte for byte as a
// record with a generic value stores them, NUL and characters beyond ASCII alike. The generic
// value keeps the driver's check: an empty key in it is refused before anything is stored.
TEST_F(ToolTest, TypedRecordsAreInsertedAsTheDriverChecksThemAndGenericValuesStayChecked) {
  // The length is passed because a plain C string would end at the NUL and leave just "a".
  const std::vector<std::string> texts = {"plain", std::string("a\0b", 3),
                                          "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"};
  // Sends the same record once through InsertMany and once through a buffer and returns both
  // errors, so each round checks the two ways of inserting against one expectation.
  auto insertBoth = [&](auto record) {
    std::vector<decltype(record)> list = {record};
    Error many = tool_->InsertMany(ctx_, &list).second;
    InsertBuffer buffer;
    if (Error appended = buffer.Append(list[0])) return std::pair{many, appended};
    return std::pair{many, tool_->InsertBuffered(ctx_, buffer)};
  };
  for (const auto& text : texts) {
    for (const bool typed : {true, false}) {
      SCOPED_TRACE(::testing::PrintToString(text) + (typed ? ", typed" : ", with a generic value"));
      // Clears the documents of the round before, so that exactly the two of this round are found.
      raw_->Drop();
      const Nested inner{text, {"z", text}};
      const auto [many, buffered] =
          typed ? insertBoth(Typed{text, inner}) : insertBoth(Open{text, inner, Value(1)});
      ASSERT_FALSE(many) << many.Text();
      ASSERT_FALSE(buffered) << buffered.Text();
      const auto stored = raw_->FindAll("items");
      ASSERT_EQ(stored.size(), 2u);
      for (const auto& doc : stored) {
        bson_iter_t iter;
        // BSON stores an array as a document with the keys "0", "1" and so on, so the last path
        // leads to the second text of the inner list.
        for (const char* path : {"name", "inner.text", "inner.texts.1"}) {
          ASSERT_TRUE(bson_iter_init(&iter, doc.get()) && bson_iter_find_descendant(&iter, path, &iter))
              << path;
          uint32_t length = 0;
          const char* value = bson_iter_utf8(&iter, &length);
          // The string is built from the reported length. Built from the pointer alone it would
          // stop at the NUL and not see the rest.
          EXPECT_EQ(std::string(value, length), text) << path;
        }
      }
    }
  }
  raw_->Drop();
  // The empty key sits inside the generic value, one level down, so the check has to look into
  // nested documents as well.
  const auto [many, buffered] = insertBoth(Open{"x", {}, Value(M{{"", 1}})});
  for (const Error& err : {many, buffered}) EXPECT_EQ(err.Text(), "invalid document for insert: empty key");
  EXPECT_EQ(raw_->Count("items"), 0);
}

TEST_F(ToolTest, DistinctGivesEachValueOnceAsStoredOrDecoded) {
  raw_->Insert("items", {Bson::FromJson(R"({"n": 1, "tag": "a", "in": {"c": 7}})"),
                         Bson::FromJson(R"({"n": 2, "tag": "b", "in": {"c": 7}})"),
                         Bson::FromJson(R"({"n": 3, "tag": "a", "in": {"c": 8}})"),
                         Bson::FromJson(R"({"n": 4, "tag": 5})")});
  // The filter keeps out the fourth document, whose tag is the number 5, and leaves a, b and a,
  // which come back as two values.
  auto [tags, err] = tool_->Distinct(ctx_, "tag", M{{"n", M{{"$lte", 3}}}});
  ASSERT_FALSE(err) << err.Text();
  std::vector<std::string> texts;
  for (const Value& v : tags) texts.emplace_back(v.AsString().value_or("<not a text>"));
  // Sorted here because the test does not rely on the order in which the store lists distinct
  // values.
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "b"}));

  std::vector<int64_t> nested;
  ASSERT_FALSE(tool_->Distinct(ctx_, &nested, "in.c"));
  std::sort(nested.begin(), nested.end());
  EXPECT_EQ(nested, (std::vector<int64_t>{7, 8})) << "32-bit values decoded into a 64-bit member";

  std::vector<std::string> mixed = {"untouched"};
  // Without the filter the number 5 is among the values and does not fit a list of texts, so the
  // whole call fails.
  Error mismatch = tool_->Distinct(ctx_, &mixed, "tag");
  EXPECT_TRUE(mismatch.IsDecode()) << mismatch.Text();
  EXPECT_EQ(mixed, std::vector<std::string>{"untouched"}) << "a failed decode leaves the target";
  EXPECT_EQ(tool_->Distinct(ctx_, "").second.Text(), "the distinct field must not be empty");
  // A negative timeout gives a context whose deadline has already passed, so the test need not
  // wait for one.
  EXPECT_TRUE(
      tool_->Distinct(ctx_.WithTimeout(std::chrono::milliseconds(-1)), "tag").second.IsDeadlineExceeded());
}

TEST_F(ToolTest, ListIndexesGivesEachIndexWithItsKeysInOrder) {
  auto [none, missingErr] = tool_->ListIndexes(ctx_);
  EXPECT_FALSE(missingErr) << missingErr.Text();
  EXPECT_TRUE(none.empty()) << "a collection that does not exist has no index";
  ASSERT_FALSE(
      tool_
          ->CreateIndex(ctx_, {IndexModel{D{{"name", 1}, {"n", -1}}, IndexOptions{.unique = true}},
                               IndexModel{D{{"createdAt", 1}}, IndexOptions{.expireAfterSeconds = 3600}}})
          .second);
  auto [specs, err] = tool_->ListIndexes(ctx_);
  ASSERT_FALSE(err) << err.Text();
  // Put into a map so that the checks do not depend on the order the indexes are listed in.
  std::map<std::string, IndexSpec> byName;
  for (auto& spec : specs) byName[spec.name] = spec;
  // Two were created here; the third is the index on _id that MongoDB gives a collection by
  // itself.
  ASSERT_EQ(byName.size(), 3u);
  EXPECT_EQ(byName.at("_id_").keys, (D{{"_id", 1}}));
  // With no name given, the name is made of the keys and their directions joined by underscores:
  // name 1 and n -1 give name_1_n_-1.
  const IndexSpec& compound = byName.at("name_1_n_-1");
  EXPECT_EQ(compound.keys, (D{{"name", 1}, {"n", -1}}));
  EXPECT_TRUE(compound.unique);
  // An option the index does not have stays unset instead of reading as 0, which would be a real
  // expiry time.
  EXPECT_FALSE(compound.expireAfterSeconds);
  const IndexSpec& ttl = byName.at("createdAt_1");
  EXPECT_FALSE(ttl.unique);
  EXPECT_EQ(ttl.expireAfterSeconds, 3600);
  EXPECT_FALSE(ttl.document.empty());
  EXPECT_TRUE(
      tool_->ListIndexes(ctx_.WithTimeout(std::chrono::milliseconds(-1))).second.IsDeadlineExceeded());
}

TEST_F(ToolTest, InsertBufferedSendsOnlyThisCallsRecords) {
  InsertBuffer buffer;
  std::vector<Created> first = {{"a", {}}, {"b", {}}, {"c", {}}};
  ASSERT_FALSE(insertBuffered(*tool_, first, buffer));
  std::vector<Created> second = {{"d", {}}};
  ASSERT_FALSE(insertBuffered(*tool_, second, buffer));
  auto stored = raw_->FindAll("items");
  ASSERT_EQ(stored.size(), 4u) << "the buffer's documents from the larger first batch are not sent again";
  // Says where each stored document came from: the first three are elements 0, 1 and 2 of the
  // first list, and the fourth is element 0 of the second.
  const std::vector<Created>* lists[] = {&first, &first, &first, &second};
  const std::size_t index[] = {0, 1, 2, 0};
  for (std::size_t i = 0; i < stored.size(); ++i) {
    SCOPED_TRACE(i);
    M doc = ReadM(stored[i].get());
    const Created& record = (*lists[i])[index[i]];
    EXPECT_TRUE(doc["_id"].Is<ObjectId>());
    EXPECT_EQ(doc["name"].As<std::string>(), record.Name);
    EXPECT_FALSE(record.CreatedAt.IsZero());
    EXPECT_EQ(doc["createdAt"].As<Time>().UnixMilli(), record.CreatedAt.UnixMilli());
  }

  std::vector<Created> empty;
  EXPECT_EQ(insertBuffered(*tool_, empty, buffer).Text(), "must provide at least one element in input slice");
  // A list may also hold pointers to records. A null among them is refused as a whole call, and
  // the count below is still 4.
  std::vector<Created*> withNull = {nullptr};
  EXPECT_EQ(tool_->InsertMany(ctx_, &withNull).second.Text(), "list element must not be nil");
  EXPECT_EQ(raw_->Count("items"), 4);
}

TEST_F(ToolTest, OrderedInsertStopsAtTheFirstDuplicate) {
  auto [names, idxErr] = tool_->CreateIndex(ctx_, {IndexModel{D{{"name", 1}}, IndexOptions{.unique = true}}});
  ASSERT_FALSE(idxErr) << idxErr.Text();
  // The third record repeats the name of the first, so a and b are stored and c, though valid, is
  // not reached.
  std::vector<Created> list = {{"a", {}}, {"b", {}}, {"a", {}}, {"c", {}}};
  auto [ids, err] = tool_->InsertMany(ctx_, &list);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.code(), 11000);
  EXPECT_NE(err.Text().find("E11000"), std::string::npos) << err.Text();
  // The ids come back empty although two documents were stored, so a caller must not read an empty
  // list as nothing inserted.
  EXPECT_TRUE(ids.empty());
  auto stored = raw_->FindAll("items");
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(ReadM(stored[0].get())["name"].As<std::string>(), "a");
  EXPECT_EQ(ReadM(stored[1].get())["name"].As<std::string>(), "b");
}

TEST_F(ToolTest, DeletesCountWhatTheyRemove) {
  std::vector<Bson> docs;
  for (int i = 0; i < 5; ++i) docs.push_back(Bson::FromJson(fmt::format(R"({{"_id": {}, "k": "x"}})", i)));
  raw_->Insert("items", docs);
  // Five documents match but one is removed, which leaves 4 for DeleteMany. The third call then
  // matches nothing, and that is a count of 0, not an error.
  auto [one, oneErr] = tool_->DeleteOne(ctx_, M{{"k", "x"}});
  EXPECT_FALSE(oneErr);
  EXPECT_EQ(one, 1);
  auto [rest, restErr] = tool_->DeleteMany(ctx_, M{{"k", "x"}});
  EXPECT_FALSE(restErr);
  EXPECT_EQ(rest, 4);
  auto [none, noneErr] = tool_->DeleteMany(ctx_, M{{"k", "x"}});
  EXPECT_FALSE(noneErr);
  EXPECT_EQ(none, 0);

  seed(2);
  Item gone;
  ASSERT_FALSE(tool_->FindOneAndDelete(ctx_, &gone, M{{"n", 1}}));
  EXPECT_EQ(gone.Name, "item1");
  Item untouched;
  untouched.Name = "kept";
  // The call before has already removed this document. Unlike FindOne, a miss is reported as an
  // error here, and the target keeps its content.
  EXPECT_TRUE(tool_->FindOneAndDelete(ctx_, &untouched, M{{"n", 1}}).IsNoDocuments());
  EXPECT_EQ(untouched.Name, "kept");
  EXPECT_EQ(raw_->FindAll("items").size(), 1u);
}

TEST_F(ToolTest, BulkWriteReportsEveryCount) {
  seed(3);
  // Each model feeds its own count. The first update finds n 0 and changes it, so matched and
  // modified are both 1. The second finds no _id 20 and, with its last argument true, inserts the
  // document; that counts as upserted, not as matched.
  std::vector<WriteModel> models = {
      InsertOneModel{Bson::FromJson(R"({"_id": 10, "n": 10})")},
      UpdateOneModel{Bson::FromJson(R"({"n": 0})"), Bson::FromJson(R"({"$set": {"n": 100}})")},
      UpdateManyModel{Bson::FromJson(R"({"_id": 20})"), Bson::FromJson(R"({"$set": {"n": 20}})"), true},
      DeleteOneModel{Bson::FromJson(R"({"n": 1})")},
  };
  auto [result, err] = tool_->BulkWrite(ctx_, models);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(result.InsertedCount, 1);
  EXPECT_EQ(result.MatchedCount, 1);
  EXPECT_EQ(result.ModifiedCount, 1);
  EXPECT_EQ(result.DeletedCount, 1);
  EXPECT_EQ(result.UpsertedCount, 1);
  // The upserted ids are keyed by the position of the model in the list, counted from 0, so the
  // third model appears under 2.
  ASSERT_EQ(result.UpsertedIDs.count(2), 1u);
  EXPECT_EQ(result.UpsertedIDs.at(2).As<int32_t>(), 20);
}

}  // namespace
}  // namespace orvik::mongos

namespace orvik::mongos {
namespace {

TEST_F(ToolTest, NullTargetsAreRefusedBeforeTheStoreActs) {
  seed(3);
  Item* none = nullptr;
  EXPECT_EQ(tool_->ObjectAggregate(ctx_, none, {M{{"$match", M{}}}}).Text(), "target must not be nil");
  // The filter matches a seeded document. The target has to be checked before the command is sent,
  // or the document would be gone with nowhere to put it.
  EXPECT_EQ(tool_->FindOneAndDelete(ctx_, none, M{{"n", 1}}).Text(), "target must not be nil");
  EXPECT_EQ(raw_->Count("items"), 3) << "nothing may be deleted unseen";
}

TEST_F(ToolTest, OptionsThatCannotBeEncodedFailTheOperation) {
  seed(2);
  // Decimal itself takes this value, so the failure comes later, on encoding: written out it has
  // 43 digits, and a decimal128 holds 34.
  auto [huge, parseErr] = Decimal::Parse("1E+40");
  ASSERT_FALSE(parseErr);
  const D badSort{{"n", huge}};
  const std::string expected =
      "cannot parse \"10000000000000000000000000000000000000000.00\" as a decimal128";
  std::vector<Item> items;
  EXPECT_EQ(tool_->Find(ctx_, &items, M{}, {FindOptions{.sort = badSort}}).Text(), expected);
  EXPECT_EQ(tool_->FindOne(ctx_, &items.emplace_back(), M{}, {FindOneOptions{.projection = badSort}}).Text(),
            expected);
  // The filter matches both documents, so the count of 2 below shows that a bad option stops the
  // delete and is not just dropped from it.
  EXPECT_EQ(tool_->DeleteMany(ctx_, M{}, {DeleteOptions{.collation = badSort}}).second.Text(), expected);
  EXPECT_EQ(raw_->Count("items"), 2);
}

TEST_F(ToolTest, AnInsertOverTheMessageSizeIsStoredWhole) {
  // 10000 documents of about 5 KB: a page well over one 16 MB document, in one ordered batch.
  std::vector<Created> list(10000);
  // Each name has 5 digits and 5000 letters. Ten thousand of them come to about 50 million bytes,
  // more than MongoDB takes in one message, so the insert has to be split on its way and still
  // count as one call.
  for (std::size_t i = 0; i < list.size(); ++i)
    list[i].Name = fmt::format("{:05}{}", i, std::string(5000, 'x'));
  auto [ids, err] = tool_->InsertMany(ctx_, &list);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(ids.size(), list.size());
  EXPECT_EQ(raw_->Count("items"), 10000);
}

}  // namespace
}  // namespace orvik::mongos
