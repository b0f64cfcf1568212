// Updates, upserts and find-and-modify against a real store.
#include "common/mongos/mongo_tool.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/store.hpp"

namespace orvik::mongos {
namespace {

// The stored and JSON names agree for both fields, so the record can be sent in its JSON form and
// decoded again from the stored document under the same keys.
struct Counter {
  std::string Name;
  int32_t Count = 0;
  static constexpr auto kFields = std::tuple{Field("Name", "name", "name", &Counter::Name),
                                             Field("Count", "count", "count", &Counter::Count)};
};

// An increment whose stored name differs from its JSON name.
struct Bump {
  int32_t Count = 0;
  // The stored name is hits and the JSON name is count, so the key that an increment touches tells
  // which form of the record was sent.
  static constexpr auto kFields = std::tuple{Field("Count", "hits", "count", &Bump::Count)};
};

// Seeds and checks go through raw_, apart from the tool under test, so a fault in the tool's own
// reading cannot hide a wrong write.
class UpdateTest : public ::testing::Test {
 protected:
  // raw_ comes first because the manager's URL is built from its database name. A failed Connect
  // ends SetUp early and the test body is skipped, but TearDown still runs and finds raw_ set.
  void SetUp() override {
    raw_ = std::make_unique<testing::RawStore>(testing::UniqueDbName("update"));
    manager_ = NewManager(testing::StoreUrl(raw_->database()));
    ASSERT_FALSE(manager_->Connect());
    tool_ = New(manager_, "c");
  }
  void TearDown() override { raw_->Drop(); }

  // The tests rely on small whole numbers in this JSON being stored as 32-bit integers: stored()
  // matches only an int32 _id.
  void seed(const std::vector<std::string>& docs) {
    std::vector<Bson> bson;
    for (const auto& d : docs) bson.push_back(Bson::FromJson(d));
    raw_->Insert("c", bson);
  }
  // Reads the collection anew on each call, so a result kept from before an update stays a
  // snapshot of the old state. With no match the test is marked failed but goes on with an empty
  // map.
  M stored(int id) {
    for (const auto& doc : raw_->FindAll("c")) {
      M m = ReadM(doc.get());
      if (m["_id"].Is<int32_t>() && m["_id"].As<int32_t>() == id) return m;
    }
    ADD_FAILURE() << "no document " << id;
    return {};
  }
  // Looks at the raw BSON, where an int32 and a double stay distinct. The iterator is set up again
  // for the second lookup, so the key may stand before _id. A missing document or key gives
  // BSON_TYPE_EOD.
  bson_type_t typeOf(int id, const char* key) {
    for (const auto& doc : raw_->FindAll("c")) {
      bson_iter_t it;
      if (bson_iter_init_find(&it, doc.get(), "_id") && bson_iter_as_int64(&it) == id &&
          bson_iter_init_find(&it, doc.get(), key)) {
        return bson_iter_type(&it);
      }
    }
    return BSON_TYPE_EOD;
  }
  // The LL suffix makes the product 64-bit: 365 * 86400 * 1000 is 31,536,000,000, too large for a
  // 32-bit int.
  static Time lastYear() { return Time::FromUnixMilli(Time::Now().UnixMilli() - 365LL * 86400 * 1000); }

  const Context ctx_ = Context::Background();
  std::unique_ptr<testing::RawStore> raw_;
  std::shared_ptr<Manager> manager_;
  std::shared_ptr<MongoTool> tool_;
};

TEST_F(UpdateTest, UpdateDocumentsGetUpdatedAtMergedInPlace) {
  seed({R"({"_id": 1, "n": 1})", R"({"_id": 2, "n": 1})", R"({"_id": 3, "n": 1})"});
  // A lower bound taken before the first call: a time stamped by the tool cannot be earlier, while
  // lastYear() fails the check.
  const int64_t before = Time::Now().UnixMilli();

  M incOnly{{"$inc", M{{"n", 1}}}};
  auto [r1, e1] = tool_->UpdateOne(ctx_, M{{"_id", 1}}, &incOnly);
  ASSERT_FALSE(e1) << e1.Text();
  EXPECT_EQ(r1.MatchedCount, 1);
  ASSERT_TRUE(incOnly["$set"].Is<M>()) << "the caller's document holds the new $set";
  const Time sent = incOnly["$set"].As<M>()["updatedAt"].As<Time>();
  EXPECT_GE(sent.UnixMilli(), before);
  EXPECT_EQ(stored(1)["n"].As<int32_t>(), 2);
  // Compared in milliseconds, the precision in which BSON keeps a date.
  EXPECT_EQ(stored(1)["updatedAt"].As<Time>().UnixMilli(), sent.UnixMilli());

  M stale{{"$set", M{{"updatedAt", lastYear()}, {"x", 1}}}};
  ASSERT_FALSE(tool_->UpdateOne(ctx_, M{{"_id", 2}}, &stale).second);
  EXPECT_GE(stored(2)["updatedAt"].As<Time>().UnixMilli(), before) << "the caller's time is replaced";

  // Document 3 stays without updatedAt here, which lets the UpdateMany below prove that it adds
  // one.
  M ordered{{"$set", D{{"x", 5}}}};
  ASSERT_FALSE(tool_->UpdateOne(ctx_, M{{"_id", 3}}, &ordered).second);
  EXPECT_EQ(stored(3)["x"].As<int32_t>(), 5);
  EXPECT_EQ(stored(3).count("updatedAt"), 0u) << "an ordered $set is left alone";

  // By now n is 2 in document 1 and 1 in the other two, so the filter matches all three.
  M all{{"$set", M{{"y", true}}}};
  auto [rm, em] = tool_->UpdateMany(ctx_, M{{"n", M{{"$gte", 1}}}}, &all);
  ASSERT_FALSE(em);
  EXPECT_EQ(rm.MatchedCount, 3);
  EXPECT_EQ(stored(3).count("updatedAt"), 1u);

  EXPECT_EQ(tool_->UpdateOne(ctx_, M{}, nullptr).second.Text(), "update document must not be nil");
}

TEST_F(UpdateTest, RecordsAreSentAsTheirJsonFormWithDoubles) {
  seed({R"({"_id": 1, "name": "old", "count": 1})"});
  // Count is a 32-bit 3 in the record but is stored as the double 3.0, because the record travels
  // through its JSON form.
  Counter c{"x", 3};
  auto [r, err] = tool_->UpdateMOne(ctx_, M{{"_id", 1}}, &c);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(r.ModifiedCount, 1);
  M doc = stored(1);
  EXPECT_EQ(doc["name"].As<std::string>(), "x");
  EXPECT_EQ(typeOf(1, "count"), BSON_TYPE_DOUBLE);
  EXPECT_EQ(doc["count"].As<double>(), 3.0);
  EXPECT_EQ(typeOf(1, "updatedAt"), BSON_TYPE_DATE_TIME);
  EXPECT_EQ(c.Count, 3) << "the caller's record is unchanged";

  // In JSON form the increment becomes count: 1.0, and c also sets count. The refused update must
  // leave the stored 3.0 as it was.
  Bump bump{1};
  auto [clash, clashErr] = tool_->UpdateMOneInc(ctx_, M{{"_id", 1}}, &c, &bump);
  EXPECT_TRUE(clashErr) << "$set and $inc on the one path count: the server's refusal comes back";
  EXPECT_EQ(stored(1)["count"].As<double>(), 3.0);
  // The cast gives the template its record type, which a bare nullptr could not.
  EXPECT_EQ(tool_->UpdateMOne(ctx_, M{}, static_cast<const Counter*>(nullptr)).second.Text(),
            "update record must not be nil");
}

// Has no count field, so it can be sent together with a Bump without both operators naming one
// path.
struct Named {
  std::string Name;
  static constexpr auto kFields = std::tuple{Field("Name", "name", "name", &Named::Name)};
};

TEST_F(UpdateTest, IncrementsFollowTheirFamily) {
  // Both keys start at 10, so whichever one moves to 11 shows the name that the increment was sent
  // under.
  seed({R"({"_id": 1, "hits": 10, "count": 10})"});
  Named n{"x"};
  Bump bump{1};
  // The JSON form: $inc {count: 1.0}.
  ASSERT_FALSE(tool_->UpdateMOneInc(ctx_, M{{"_id", 1}}, &n, &bump).second);
  EXPECT_EQ(typeOf(1, "count"), BSON_TYPE_DOUBLE);
  EXPECT_EQ(stored(1)["count"].As<double>(), 11.0);
  // The record itself: $inc {hits: 1} with its own 32-bit integer.
  Bson found;
  ASSERT_FALSE(tool_->FindMOneAndUpdateInc(ctx_, &found, M{{"_id", 1}}, &n, &bump));
  EXPECT_EQ(typeOf(1, "hits"), BSON_TYPE_INT32);
  EXPECT_EQ(stored(1)["hits"].As<int32_t>(), 11);
  EXPECT_EQ(ReadM(found.get())["hits"].As<int32_t>(), 11) << "after by default";
  // No increment: nothing is added.
  ASSERT_FALSE(tool_->UpdateMOneInc(ctx_, M{{"_id", 1}}, &n, static_cast<const Bump*>(nullptr)).second);
  // Still 11.0: the call above had a null increment, and the FindMOneAndUpdateInc before it
  // touched hits only.
  EXPECT_EQ(stored(1)["count"].As<double>(), 11.0);
}

TEST_F(UpdateTest, UpsertsAddCreatedAtOnlyToNewDocuments) {
  M update{{"$set", M{{"v", 1}}}};
  auto [r, err] = tool_->UpsertOne(ctx_, M{{"_id", 7}}, &update);
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(r.UpsertedCount, 1);
  M created = stored(7);
  // For an update document both times are equal to the millisecond on insert.
  EXPECT_EQ(created["createdAt"].As<Time>().UnixMilli(), created["updatedAt"].As<Time>().UnixMilli());

  // The same filter now matches document 7, so this is a plain update: v moves to 2, while
  // createdAt must equal the one in the earlier snapshot.
  M again{{"$set", M{{"v", 2}}}};
  auto [r2, err2] = tool_->UpsertOne(ctx_, M{{"_id", 7}}, &again);
  ASSERT_FALSE(err2);
  EXPECT_EQ(r2.UpsertedCount, 0);
  EXPECT_EQ(stored(7)["createdAt"].As<Time>().UnixMilli(), created["createdAt"].As<Time>().UnixMilli());
  EXPECT_EQ(stored(7)["v"].As<int32_t>(), 2);

  Counter c{"rec", 1};
  auto [r3, err3] = tool_->UpsertMOne(ctx_, M{{"_id", 8}}, &c);
  ASSERT_FALSE(err3) << err3.Text();
  EXPECT_EQ(r3.UpsertedCount, 1);
  M rec = stored(8);
  // Weaker than the equality above: for a record, createdAt may be later than updatedAt.
  EXPECT_GE(rec["createdAt"].As<Time>().UnixMilli(), rec["updatedAt"].As<Time>().UnixMilli());
  EXPECT_EQ(rec["name"].As<std::string>(), "rec");
}

// The stored count goes 1, 2, 3, 4 over the three increments, while out reads 2 (after), 2
// (before) and 3 (before).
TEST_F(UpdateTest, FindAndModifyReturnsTheChosenDocument) {
  seed({R"({"_id": 1, "name": "a", "count": 1})"});
  Counter out;
  M inc{{"$inc", M{{"count", 1}}}};
  ASSERT_FALSE(tool_->FindOneAndUpdate(ctx_, &out, M{{"_id", 1}}, &inc));
  EXPECT_EQ(out.Count, 2) << "after by default";
  M inc2{{"$inc", M{{"count", 1}}}};
  ASSERT_FALSE(tool_->FindOneAndUpdate(ctx_, &out, M{{"_id", 1}}, &inc2,
                                       {{.returnDocument = ReturnDocument::Before}}));
  EXPECT_EQ(out.Count, 2) << "the caller's before stands";

  ASSERT_FALSE(tool_->FindOneAndUpdateReturnTiny(ctx_, &out, M{{"_id", 1}}, M{{"$inc", M{{"count", 1}}}},
                                                 false, {{.returnDocument = ReturnDocument::After}}));
  EXPECT_EQ(out.Count, 3) << "the flag overrides the caller's after";
  EXPECT_EQ(stored(1)["count"].As<int32_t>(), 4);
  EXPECT_EQ(stored(1).count("updatedAt"), 1u);

  // Values that no stored document has, so any write to the output on a miss would show.
  Counter untouched{"kept", -1};
  Counter rec{"z", 0};
  EXPECT_TRUE(tool_->FindMOneAndUpdate(ctx_, &untouched, M{{"_id", 99}}, &rec).IsNoDocuments());
  EXPECT_EQ(untouched.Name, "kept");
  EXPECT_FALSE(tool_->FindOneAndUpdateTiny(ctx_, M{{"_id", 1}}, M{{"$set", M{{"t", 1}}}}));
  EXPECT_TRUE(tool_->FindOneAndUpdateTiny(ctx_, M{{"_id", 99}}, M{{"$set", M{{"t", 1}}}}).IsNoDocuments());
  EXPECT_TRUE(tool_->FindOneAndUpdateTiny(ctx_, M{{"_id", 100}}, M{{"$set", M{{"t", 1}}}}, {{.upsert = true}})
                  .IsNoDocuments())
      << "before, the default, has nothing to return for a new document";
  // The upsert did write, although the call reported no documents: with the before image, that
  // result does not mean that nothing changed.
  EXPECT_EQ(stored(100)["t"].As<int32_t>(), 1);
}

// Unlike UpdateMany, UpdateMMany adds no updatedAt and does not wrap a record in $set, so the
// caller must supply the operators.
TEST_F(UpdateTest, UpdateMManyPassesItsUpdateThrough) {
  seed({R"({"_id": 1, "g": 1})", R"({"_id": 2, "g": 1})"});
  Counter record{"plain", 1};
  auto [bad, badErr] = tool_->UpdateMMany(ctx_, M{{"g", 1}}, record);
  EXPECT_TRUE(badErr) << "a record is not an update document";
  EXPECT_EQ(stored(1).count("name"), 0u);

  auto [r, err] = tool_->UpdateMMany(ctx_, M{{"g", 1}}, M{{"$set", M{{"a", 1}}}});
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(r.ModifiedCount, 2);
  EXPECT_EQ(stored(2)["a"].As<int32_t>(), 1);
  EXPECT_EQ(stored(2).count("updatedAt"), 0u);
}

}  // namespace
}  // namespace orvik::mongos
