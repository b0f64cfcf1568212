// Generic document values against a real store: every BSON kind read into M or D and written
// back by each write path is stored unchanged, byte for byte.
#include "common/mongos/bson.hpp"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/mongos/mongo_tool.hpp"
#include "tests/support/store.hpp"

namespace orvik::mongos {
namespace {

// One field of each kind. Embedded documents list their keys in order, so that a map, which
// orders its keys, writes them back in the same order.
constexpr const char* kEveryKind = R"({
  "_id": 1,
  "double": {"$numberDouble": "-0.5"},
  "string": "text with \u0000 inside",
  "document": {"a": {"$binary": {"base64": "AAEC", "subType": "00"}}, "b": {"$numberLong": "7"}},
  "array": [1, "two", {"$timestamp": {"t": 3, "i": 4}}, [{"$minKey": 1}]],
  "binary": {"$binary": {"base64": "3q2+7w==", "subType": "00"}},
  "uuid": {"$binary": {"base64": "AAECAwQFBgcICQoLDA0ODw==", "subType": "04"}},
  "userBinary": {"$binary": {"base64": "/w==", "subType": "80"}},
  "objectId": {"$oid": "65a1b2c3d4e5f60718293a4b"},
  "bool": true,
  "datetime": {"$date": {"$numberLong": "1704067200123"}},
  "null": null,
  "regex": {"$regularExpression": {"pattern": "^a.*z$", "options": "im"}},
  "code": {"$code": "function () { return 1; }"},
  "int32": 42,
  "timestamp": {"$timestamp": {"t": 1700000000, "i": 7}},
  "int64": {"$numberLong": "-9007199254740993"},
  "decimal": {"$numberDecimal": "1.2345E-300"},
  "minKey": {"$minKey": 1},
  "maxKey": {"$maxKey": 1}
})";

// The element under `key`, as its type byte and value bytes.
std::string elementBytes(const bson_t* doc, const std::string& key) {
  bson_iter_t iter;
  if (!bson_iter_init_find(&iter, doc, key.c_str())) return "absent";
  Bson one;
  bson_append_iter(one.get(), "", 0, &iter);
  return std::string(reinterpret_cast<const char*>(bson_get_data(one.get())), one.get()->len);
}

std::vector<std::string> keysOf(const bson_t* doc) {
  std::vector<std::string> keys;
  bson_iter_t iter;
  bson_iter_init(&iter, doc);
  while (bson_iter_next(&iter)) keys.emplace_back(bson_iter_key(&iter));
  return keys;
}

class RoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    raw_ = std::make_unique<testing::RawStore>(testing::UniqueDbName("roundtrip"));
    manager_ = NewManager(testing::StoreUrl(raw_->database()));
    ASSERT_FALSE(manager_->Connect());
    source_ = Bson::FromJson(kEveryKind);
    ASSERT_FALSE(source_.empty());
    raw_->Insert("source", {source_});
  }
  void TearDown() override { raw_->Drop(); }

  // Every field of the source, as the store holds it, stands unchanged in the one document of
  // `collection`. (The embedded store keeps a user-defined binary subtype as 0; the layer's own
  // round trip of every kind is checked without a store below.)
  void expectSameFields(const std::string& collection) {
    auto stored = raw_->FindAll(collection);
    auto source = raw_->FindAll("source");
    ASSERT_EQ(stored.size(), 1u);
    ASSERT_EQ(source.size(), 1u);
    for (const auto& key : keysOf(source_.get())) {
      SCOPED_TRACE(key);
      EXPECT_EQ(elementBytes(stored[0].get(), key), elementBytes(source[0].get(), key));
    }
  }

  std::unique_ptr<testing::RawStore> raw_;
  std::shared_ptr<Manager> manager_;
  Bson source_;
};

// A write path: stores the document read (as M or D) into an empty collection.
using Write = std::function<Error(const MongoTool&, const Value& read, const Value& id)>;

Bson withoutId(const Value& read) {
  Bson body;
  if (read.Is<M>()) {
    M m = read.As<M>();
    m.erase("_id");
    EXPECT_FALSE(AppendDocument(body.get(), m));
  } else {
    D d = read.As<D>();
    std::erase_if(d, [](const Elem& e) { return e.key == "_id"; });
    EXPECT_FALSE(AppendDocument(body.get(), d));
  }
  return body;
}

// An update setting every field but _id, in the form the document was read in.
M setBody(const Value& read) {
  const Bson fields = withoutId(read);
  return M{{"$set", read.Is<M>() ? Value(ReadM(fields.get())) : Value(ReadD(fields.get()))}};
}

Bson document(const Value& read) {
  Bson out;
  EXPECT_FALSE(AppendValue(out.get(), "doc", read));
  bson_iter_t iter;
  bson_iter_init_find(&iter, out.get(), "doc");
  uint32_t length = 0;
  const uint8_t* data = nullptr;
  bson_iter_document(&iter, &length, &data);
  return Bson(data, length);
}

TEST_F(RoundTrip, EveryKindIsStoredUnchangedByEveryWritePath) {
  const Context ctx = Context::Background();
  auto source = New(manager_, "source");
  M asMap;
  ASSERT_FALSE(source->FindOne(ctx, &asMap, M{}));
  std::vector<D> asOrdered;
  ASSERT_FALSE(source->Find(ctx, &asOrdered, M{}));
  ASSERT_EQ(asOrdered.size(), 1u);

  const std::vector<std::pair<std::string, Write>> paths = {
      {"insert", [](const MongoTool& tool, const Value& read,
                    const Value&) { return tool.InsertOneTiny(Context::Background(), document(read)); }},
      {"$set update",
       [this](const MongoTool& tool, const Value& read, const Value& id) {
         raw_->Insert(tool.collName(), {Bson::FromJson(R"({"_id": 1})")});
         M update = setBody(read);
         return tool.UpdateOne(Context::Background(), M{{"_id", id}}, &update).second;
       }},
      {"replace",
       [this](const MongoTool& tool, const Value& read, const Value& id) {
         raw_->Insert(tool.collName(), {Bson::FromJson(R"({"_id": 1, "old": true})")});
         auto [filter, err] = ToBson(M{{"_id", id}});
         std::vector<WriteModel> models{ReplaceOneModel{filter, document(read)}};
         return err ? err : tool.BulkWrite(Context::Background(), models).second;
       }},
      {"upsert",
       [](const MongoTool& tool, const Value& read, const Value& id) {
         M update = setBody(read);
         return tool.UpsertOne(Context::Background(), M{{"_id", id}}, &update).second;
       }},
  };
  const std::vector<std::pair<std::string, Value>> reads = {{"M", asMap}, {"D", asOrdered[0]}};
  int n = 0;
  for (const auto& [readName, read] : reads) {
    for (const auto& [pathName, write] : paths) {
      SCOPED_TRACE(readName + " through " + pathName);
      const std::string collection = "target" + std::to_string(n++);
      auto tool = New(manager_, collection);
      ASSERT_FALSE(write(*tool, read, Value(1)));
      expectSameFields(collection);
    }
  }
}

TEST_F(RoundTrip, OrderedDocumentsKeepTheirOrderAtEveryDepth) {
  raw_->Insert("ordered", {Bson::FromJson(R"({"_id": 2, "z": {"y": 1, "b": [{"k": 1, "a": 2}]}, "a": 0})")});
  std::vector<D> read;
  ASSERT_FALSE(New(manager_, "ordered")->Find(Context::Background(), &read, M{}));
  ASSERT_EQ(read.size(), 1u);
  auto [written, err] = ToBson(read[0]);
  ASSERT_FALSE(err);
  EXPECT_EQ(written, raw_->FindAll("ordered")[0]);
}

TEST(Value, EveryKindReadAndWrittenBackIsTheSameBytes) {
  // The deprecated kinds too, which the embedded store refuses.
  const Bson doc = Bson::FromJson(std::string(kEveryKind).insert(1, R"json(
      "undefined": {"$undefined": true}, "symbol": {"$symbol": "s"},
      "codeWithScope": {"$code": "f(a)", "$scope": {"a": {"$binary": {"base64": "AA==", "subType": "05"}}}},
      "dbPointer": {"$dbPointer": {"$ref": "c", "$id": {"$oid": "65a1b2c3d4e5f60718293a4b"}}},
      "nested": {"z": [{"$regularExpression": {"pattern": "x", "options": ""}}], "a": {"$maxKey": 1}},)json"));
  ASSERT_FALSE(doc.empty());
  auto [fromD, dErr] = ToBson(ReadD(doc.get()));
  ASSERT_FALSE(dErr);
  EXPECT_EQ(fromD, doc) << fromD.Json();
  // A map orders its keys: each field is the same element, wherever it stands.
  auto [fromM, mErr] = ToBson(ReadM(doc.get()));
  ASSERT_FALSE(mErr);
  for (const auto& key : keysOf(doc.get())) {
    SCOPED_TRACE(key);
    if (key == "nested") continue;  // its keys are not in order
    EXPECT_EQ(elementBytes(fromM.get(), key), elementBytes(doc.get(), key));
  }
}

TEST(Value, RawKindsCompareByTheirBytes) {
  const Bson doc = Bson::FromJson(R"({"a": {"$binary": {"base64": "AAE=", "subType": "00"}},
                                       "b": {"$binary": {"base64": "AAE=", "subType": "04"}},
                                       "c": {"$binary": {"base64": "AAE=", "subType": "00"}},
                                       "d": {"$numberDecimal": "1.0"}, "e": {"$numberDecimal": "1.00"}})");
  const D d = ReadD(doc.get());
  ASSERT_EQ(d.size(), 5u);
  ASSERT_TRUE(d[0].value.Is<RawValue>());
  EXPECT_EQ(d[0].value.As<RawValue>().type(), BSON_TYPE_BINARY);
  EXPECT_EQ(d[0].value, d[2].value);
  EXPECT_NE(d[0].value, d[1].value) << "another subtype";
  EXPECT_NE(d[3].value, d[4].value) << "Decimal128 values compare by their bytes";
  EXPECT_NE(Value(1), Value(int64_t{1})) << "kinds differ";
  EXPECT_EQ(Value(M{{"x", d[0].value}}), Value(M{{"x", d[2].value}}));
}

// Each kind's accessor gives the value only when the value holds that kind, converting nothing
// and throwing nothing.
TEST(Value, EachKindsAccessorAnswersForItsOwnKindAlone) {
  const Time when = Time::FromUnixMilli(1700000000123);
  const ObjectId id = ObjectId::New();
  const std::vector<Value> values = {
      Value(true), Value("text"), Value(when),   Value(id),          Value(Decimal::Parse("1.5").first),
      Value(1),    Value(2.0),    Value(Null{}), Value(M{{"a", 1}}), Value(Array{Value(1)}),
      Value("1"),  Value(false)};
  for (const Value& v : values) {
    SCOPED_TRACE(v.index());
    EXPECT_EQ(v.AsBool().has_value(), v.Is<bool>());
    EXPECT_EQ(v.AsString().has_value(), v.Is<std::string>());
    EXPECT_EQ(v.AsTime().has_value(), v.Is<Time>());
    EXPECT_EQ(v.AsObjectId().has_value(), v.Is<ObjectId>());
    EXPECT_EQ(v.AsDecimal().has_value(), v.Is<Decimal>());
    EXPECT_EQ(v.Get<M>() != nullptr, v.Is<M>());
    EXPECT_EQ(v.Get<Array>() != nullptr, v.Is<Array>());
  }
  EXPECT_EQ(values[0].AsBool(), true);
  EXPECT_EQ(values[11].AsBool(), false);
  EXPECT_EQ(values[1].AsString(), "text");
  EXPECT_EQ(values[2].AsTime()->UnixMilli(), when.UnixMilli());
  EXPECT_EQ(values[3].AsObjectId(), id);
  EXPECT_EQ(values[4].AsDecimal()->String(), "1.5");
  EXPECT_EQ(values[8].Get<M>()->at("a"), Value(1));
  EXPECT_FALSE(values[10].AsInt64()) << "a text is no number";
}

}  // namespace
}  // namespace orvik::mongos
