/*
 * Checks how C++ records and loose values become BSON and come back, and how time fields get
 * stamped. A record describes itself through its kFields tuple, which the encoder, the decoder and
 * the stamping walk. The codec tests encode or decode small documents and compare stored types,
 * values read back and the exact details of each refusal. The Value tests do the same for single
 * values outside a record. Each test builds its data in memory, so the order of running does not
 * matter.
 */
#include "common/mongos/record.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/mongos/mongo_tool.hpp"

namespace orvik::mongos {
namespace {

// Serves both as the record nested in Sample and as a top-level record of its own in the test of
// document ids.
struct Inner {
  std::string Label;
  int32_t Level = 0;
  static constexpr auto kFields = std::tuple{
      Field("Label", "label", "label", &Inner::Label),
      Field("Level", "level", "level", &Inner::Level),
  };
  // Compares Label and Level, which lets the round trip check the nested record in one step.
  bool operator==(const Inner&) const = default;
};

// Holds one member for each kind of field the codec handles, so a new kind should get a member
// here, a kFields entry, a value in filled and a row in the table of stored types.
struct Sample {
  ObjectId ID;
  int64_t Big = 0;
  int32_t Small = 0;
  uint64_t Unsigned = 0;
  bool Flag = false;
  std::string Text;
  double Ratio = 0;
  float Narrow = 0;
  Decimal Amount;
  Time CreatedAt;
  std::vector<std::string> Tags;
  Inner Nested;

  // The first name is the one StampField looks up, the second is the key in the stored document
  // and the part used in error paths. The flag on ID leaves the key out while the ObjectId is
  // empty; fields without it are written even when empty.
  static constexpr auto kFields = std::tuple{
      Field("ID", "_id", "id", &Sample::ID, kStoreOmitEmpty),
      Field("Big", "big", "big", &Sample::Big),
      Field("Small", "small", "small", &Sample::Small),
      Field("Unsigned", "unsigned", "unsigned", &Sample::Unsigned),
      Field("Flag", "flag", "flag", &Sample::Flag),
      Field("Text", "text", "text", &Sample::Text),
      Field("Ratio", "ratio", "ratio", &Sample::Ratio),
      Field("Narrow", "narrow", "narrow", &Sample::Narrow),
      Field("Amount", "amount", "amount", &Sample::Amount),
      Field("CreatedAt", "createdAt", "", &Sample::CreatedAt),
      Field("Tags", "tags", "tags", &Sample::Tags),
      Field("Nested", "nested", "nested", &Sample::Nested),
  };
};

// The field has the name that stamping looks for but holds a string, which gives the case where
// name and type disagree.
struct WrongStamp {
  std::string CreatedAt;
  static constexpr auto kFields = std::tuple{Field("CreatedAt", "createdAt", "", &WrongStamp::CreatedAt)};
};

// BSON_TYPE_EOD stands for a key that is absent, which lets the table list a field that must not
// be written. The search covers top-level keys and does not descend into nested documents.
bson_type_t typeOf(const Bson& doc, const char* key) {
  bson_iter_t iter;
  return bson_iter_init_find(&iter, doc.get(), key) ? bson_iter_type(&iter) : BSON_TYPE_EOD;
}

// The values are picked to expose loss. Big and Unsigned need more than 32 bits, the text has a
// non-ASCII letter and the time has a part of 123 ms. Ratio 0.25 and Narrow 1.5 are exact in
// binary, so they can be compared with plain equality even after a float has been widened to
// double and narrowed again. ID stays empty on purpose.
Sample filled() {
  Sample s;
  s.Big = int64_t{1} << 40;
  s.Small = -7;
  s.Unsigned = 123456789012;
  s.Flag = true;
  s.Text = "héllo";
  s.Ratio = 0.25;
  s.Narrow = 1.5f;
  s.Amount = Decimal::Parse("12.345").first;
  s.CreatedAt = Time::FromUnixMilli(1704067200123);
  s.Tags = {"a", "b"};
  s.Nested = {"deep", 3};
  return s;
}

TEST(RecordCodec, RoundTripsEveryFieldKindWithItsStoredType) {
  Sample in = filled();
  Bson doc;
  ASSERT_FALSE(EncodeRecord(doc.get(), in));
  // BSON has neither an unsigned integer nor a 32-bit float, so Unsigned is stored as int64 and
  // Narrow as double.
  const std::vector<std::pair<const char*, bson_type_t>> types = {
      {"_id", BSON_TYPE_EOD},  // an empty ObjectId is left to the store
      {"big", BSON_TYPE_INT64},     {"small", BSON_TYPE_INT32},       {"unsigned", BSON_TYPE_INT64},
      {"flag", BSON_TYPE_BOOL},     {"text", BSON_TYPE_UTF8},         {"ratio", BSON_TYPE_DOUBLE},
      {"narrow", BSON_TYPE_DOUBLE}, {"amount", BSON_TYPE_DECIMAL128}, {"createdAt", BSON_TYPE_DATE_TIME},
      {"tags", BSON_TYPE_ARRAY},    {"nested", BSON_TYPE_DOCUMENT},
  };
  for (const auto& [key, type] : types) EXPECT_EQ(typeOf(doc, key), type) << key;

  Sample out;
  ASSERT_FALSE(DecodeRecord(doc.get(), &out));
  EXPECT_EQ(out.Big, in.Big);
  EXPECT_EQ(out.Small, in.Small);
  EXPECT_EQ(out.Unsigned, in.Unsigned);
  EXPECT_EQ(out.Flag, in.Flag);
  EXPECT_EQ(out.Text, in.Text);
  EXPECT_EQ(out.Ratio, in.Ratio);
  EXPECT_EQ(out.Narrow, in.Narrow);
  EXPECT_EQ(out.Amount.StringFixed(2), "12.35");  // stored with two places
  EXPECT_TRUE(out.CreatedAt.SameInstant(in.CreatedAt));
  EXPECT_EQ(out.Tags, in.Tags);
  EXPECT_EQ(out.Nested, in.Nested);
}

// Two sides of emptiness: encoding writes an empty text and an unset time instead of dropping
// them, while decoding leaves a member alone when its key is missing.
TEST(RecordCodec, WritesEmptyTextsAndKeepsMissingFieldsAtTheirValue) {
  Sample empty;
  Bson doc;
  ASSERT_FALSE(EncodeRecord(doc.get(), empty));
  EXPECT_EQ(typeOf(doc, "text"), BSON_TYPE_UTF8);
  EXPECT_EQ(typeOf(doc, "createdAt"), BSON_TYPE_DATE_TIME);

  Bson partial = Bson::FromJson(R"({"small": 5, "unknown": "ignored", "other": {"x": 1}})");
  // Starting from filled values is what makes an untouched member visible; with an empty Sample a
  // decoder that reset Text would pass. Unknown keys, even one holding a document, are skipped
  // without an error.
  Sample out = filled();
  ASSERT_FALSE(DecodeRecord(partial.get(), &out));
  EXPECT_EQ(out.Small, 5);
  EXPECT_EQ(out.Text, "héllo");  // untouched
}

TEST(RecordCodec, ReadsASymbolAsItsText) {
  // Symbols come from old tools and old drivers; a text field takes one as the driver does.
  Sample out = filled();
  ASSERT_FALSE(DecodeRecord(Bson::FromJson(R"({"text": {"$symbol": "from an old tool"}})").get(), &out));
  EXPECT_EQ(out.Text, "from an old tool");
}

// A value that does not fit must be refused, not cut short: 3000000000 is above the int32 limit of
// 2147483647. The path is built from stored names joined by dots, with zero-based positions for
// lists, so the third tag is tags.2.
TEST(RecordCodec, RefusesValuesThatDoNotFitAndSaysWhere) {
  struct Case {
    const char* name;
    const char* json;
    std::string error;
    std::string field;  // the stored path of the failed field
    std::string type;   // the BSON type found there
  };
  const std::vector<Case> cases = {
      {"text into an integer", R"({"small": "x"})", "cannot decode string into an integer type", "small",
       "string"},
      {"double beyond int64", R"({"small": 2.96602e+159})", "cannot decode double into an integer type",
       "small", "double"},
      {"NaN into an integer", R"({"small": {"$numberDouble": "NaN"}})",
       "cannot decode double into an integer type", "small", "double"},
      {"int64 beyond int32", R"({"small": {"$numberLong": "3000000000"}})",
       "3000000000 overflows a 32-bit integer field", "small", "64-bit integer"},
      {"negative into unsigned", R"({"unsigned": -1})", "-1 overflows an unsigned integer field", "unsigned",
       "32-bit integer"},
      {"string into a float", R"({"ratio": "x"})", "cannot decode string into a float32 or float64 type",
       "ratio", "string"},
      {"null into a time", R"({"createdAt": null})", "cannot decode null into a time", "createdAt", "null"},
      {"double into a decimal", R"({"amount": 1.5})",
       "positioned on double, but attempted to read decimal128", "amount", "double"},
      {"inside an embedded record", R"({"nested": {"label": "l", "level": true}})",
       "cannot decode boolean into an integer type", "nested.level", "boolean"},
      {"an element of a list", R"({"tags": ["a", "b", 3]})", "cannot decode 32-bit integer into a string",
       "tags.2", "32-bit integer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sample out;
    // The temporary document lives until the end of the full statement, so the pointer from get()
    // stays valid throughout the decoding.
    const Error err = DecodeRecord(Bson::FromJson(c.json).get(), &out);
    EXPECT_EQ(err.Text(), c.error);
    EXPECT_TRUE(err.IsDecode());
    EXPECT_EQ(err.field(), c.field);
    EXPECT_EQ(err.foundType(), c.type);
    EXPECT_EQ(err.documentId(), "") << "a record read alone has no document to name";
  }
  // 2^63 is 9223372036854775808, one more than int64 can hold. Encoding has to refuse it, because
  // stored as int64 it would turn negative.
  Sample huge;
  huge.Unsigned = uint64_t{1} << 63;
  Bson doc;
  EXPECT_EQ(EncodeRecord(doc.get(), huge).Text(), "9223372036854775808 overflows int64");
}

// DecodeInto adds the document's _id to a failure. The id is kept as JSON, so the number 7 stays
// bare while a string keeps its quotes and the two cannot be confused. Without an _id the part is
// left out of Describe, and Text is the same in all three cases.
TEST(RecordCodec, AFailedReadOfADocumentNamesItsId) {
  const struct {
    const char* json;
    std::string id;
  } cases[] = {
      {R"({"_id": 7, "level": "x"})", "7"},
      {R"({"_id": "by-hand", "level": "x"})", "\"by-hand\""},
      {R"({"level": "x"})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    Inner out;
    const Error err = DecodeInto(Bson::FromJson(c.json).get(), &out);
    EXPECT_EQ(err.Text(), "cannot decode string into an integer type") << "the text stays the decoder's";
    EXPECT_EQ(err.field(), "level");
    EXPECT_EQ(err.documentId(), c.id);
    EXPECT_EQ(err.Describe(), "cannot decode string into an integer type (field \"level\", found string" +
                                  (c.id.empty() ? std::string() : ", _id " + c.id) + ")");
  }
}

// The BSON type a value is stored with, or the error that refuses it.
std::string storedAs(const Value& value) {
  Bson doc;
  // Either outcome comes back as one string, so a single column of the table can hold a type name
  // or a refusal.
  if (Error err = AppendValue(doc.get(), "v", value)) return err.Text();
  return std::string(BsonTypeName(typeOf(doc, "v")));
}

// The C++ type decides the width, not the size of the number: size_t 12 is stored with 64 bits,
// while short -7 takes 32. A uint64_t above int64 can still be made and compared as a Value; it is
// refused when it is appended to a document.
TEST(Value, TakesEveryStandardIntegerTypeAndRefusesWhatNoDocumentHolds) {
  const struct {
    const char* name;
    Value value;
    std::string stored;
    Value same;  // the value it equals once made
  } cases[] = {
      {"short", Value(static_cast<short>(-7)), "32-bit integer", Value(-7)},
      {"unsigned char", Value(static_cast<unsigned char>(200)), "32-bit integer", Value(200)},
      {"unsigned", Value(4000000000u), "64-bit integer", Value(int64_t{4000000000})},
      {"long long", Value(-5LL), "64-bit integer", Value(int64_t{-5})},
      {"size_t", Value(std::size_t{12}), "64-bit integer", Value(int64_t{12})},
      {"uint64_t at the top of int64", Value(uint64_t{9223372036854775807u}), "64-bit integer",
       Value(int64_t{9223372036854775807})},
      {"uint64_t beyond int64", Value(uint64_t{9223372036854775808u}), "9223372036854775808 overflows int64",
       Value(uint64_t{9223372036854775808u})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(storedAs(c.value), c.stored);
    EXPECT_EQ(c.value, c.same);
  }
  M filter{{"userId", uint64_t{130001}}};
  // An unsigned 64-bit number that fits is held as int64_t, so code that inspects a filter must
  // ask for that type.
  EXPECT_TRUE(filter["userId"].Is<int64_t>());
}

// A conversion gives a result when it is exact and nullopt otherwise. 2^53 + 1 is the first whole
// number a double cannot hold, 2.5 has no integer, and 1e19 lies above the int64 limit of about
// 9.22e18. The text "7" is not parsed.
TEST(Value, ReadsNumbersBackWithoutLoss) {
  const struct {
    const char* name;
    Value value;
    std::optional<int64_t> asInt;
    std::optional<double> asDouble;
  } cases[] = {
      {"int32", Value(7), 7, 7.0},
      {"int64", Value(int64_t{1} << 40), int64_t{1} << 40, 1099511627776.0},
      {"int64 beyond 2^53", Value((int64_t{1} << 53) + 1), (int64_t{1} << 53) + 1, std::nullopt},
      {"whole double", Value(3.0), 3, 3.0},
      {"fraction", Value(2.5), std::nullopt, 2.5},
      {"double beyond int64", Value(1e19), std::nullopt, 1e19},
      {"text", Value("7"), std::nullopt, std::nullopt},
      {"null", Value(), std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.value.AsInt64(), c.asInt);
    EXPECT_EQ(c.value.AsDouble(), c.asDouble);
  }
  // NaN is kept out of the table because it never equals itself, so EXPECT_EQ on the optionals
  // would fail even for a correct result.
  EXPECT_FALSE(Value(std::nan("")).AsInt64());
  EXPECT_TRUE(std::isnan(*Value(std::nan("")).AsDouble())) << "a double is itself";
}

// A missing field is no error, so one stamping call can serve records with and without it. A field
// that has the name but not the type Time is reported, since skipping it would leave the record
// unstamped unnoticed.
TEST(Stamping, SetsTimeFieldsByDeclaredNameOnly) {
  Sample s;
  Time t = Time::FromUnixMilli(42);
  EXPECT_FALSE(StampField(s, "CreatedAt", t));
  EXPECT_TRUE(s.CreatedAt.SameInstant(t));
  EXPECT_FALSE(StampField(s, "UpdatedAt", t)) << "a record without the field is left alone";
  WrongStamp w;
  EXPECT_EQ(StampField(w, "CreatedAt", t).Text(), "field CreatedAt is not a point in time");
}

struct Both {
  Time CreatedAt, UpdatedAt;
  static constexpr auto kFields = std::tuple{Field("CreatedAt", "createdAt", "", &Both::CreatedAt),
                                             Field("UpdatedAt", "updatedAt", "", &Both::UpdatedAt)};
};

// The list is stamped in place and one document per element comes back. Equality of the two times
// is exact, so reading the clock once for each field could break it.
TEST(Stamping, SharesOneClockReadingPerElement) {
  std::vector<Both> list(3);
  auto [docs, err] = MongoTool::setTimeForSlice(list);
  ASSERT_FALSE(err);
  ASSERT_EQ(docs.size(), 3u);
  for (const auto& b : list) {
    EXPECT_FALSE(b.CreatedAt.IsZero());
    EXPECT_EQ(b.CreatedAt, b.UpdatedAt);
  }
  // Lists of pointers are accepted too, and a null element must give an error instead of being
  // dereferenced.
  std::vector<Both*> withNull = {&list[0], nullptr};
  EXPECT_EQ(MongoTool::setTimeForSlice(withNull).second.Text(), "list element must not be nil");
}

}  // namespace
}  // namespace orvik::mongos
