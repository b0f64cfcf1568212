#include "common/mongos/record.hpp"

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/mongos/mongo_tool.hpp"

namespace orvik::mongos {
namespace {

struct Inner {
  std::string Label;
  int32_t Level = 0;
  static constexpr auto kFields = std::tuple{
      Field("Label", "label", "label", &Inner::Label),
      Field("Level", "level", "level", &Inner::Level),
  };
  bool operator==(const Inner&) const = default;
};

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

struct WrongStamp {
  std::string CreatedAt;
  static constexpr auto kFields = std::tuple{Field("CreatedAt", "createdAt", "", &WrongStamp::CreatedAt)};
};

bson_type_t typeOf(const Bson& doc, const char* key) {
  bson_iter_t iter;
  return bson_iter_init_find(&iter, doc.get(), key) ? bson_iter_type(&iter) : BSON_TYPE_EOD;
}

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
  const std::vector<std::pair<const char*, bson_type_t>> types = {
      {"_id", BSON_TYPE_EOD},  // an empty ObjectId is left to the store
      {"big", BSON_TYPE_INT64},          {"small", BSON_TYPE_INT32},
      {"unsigned", BSON_TYPE_INT64},     {"flag", BSON_TYPE_BOOL},
      {"text", BSON_TYPE_UTF8},          {"ratio", BSON_TYPE_DOUBLE},
      {"narrow", BSON_TYPE_DOUBLE},      {"amount", BSON_TYPE_DECIMAL128},
      {"createdAt", BSON_TYPE_DATE_TIME}, {"tags", BSON_TYPE_ARRAY},
      {"nested", BSON_TYPE_DOCUMENT},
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

TEST(RecordCodec, WritesEmptyTextsAndKeepsMissingFieldsAtTheirValue) {
  Sample empty;
  Bson doc;
  ASSERT_FALSE(EncodeRecord(doc.get(), empty));
  EXPECT_EQ(typeOf(doc, "text"), BSON_TYPE_UTF8);
  EXPECT_EQ(typeOf(doc, "createdAt"), BSON_TYPE_DATE_TIME);

  Bson partial = Bson::FromJson(R"({"small": 5, "unknown": "ignored", "other": {"x": 1}})");
  Sample out = filled();
  ASSERT_FALSE(DecodeRecord(partial.get(), &out));
  EXPECT_EQ(out.Small, 5);
  EXPECT_EQ(out.Text, "héllo");  // untouched
}

TEST(RecordCodec, RefusesValuesThatDoNotFit) {
  struct Case {
    const char* name;
    const char* json;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"text into an integer", R"({"small": "x"})", "cannot decode string into an integer type"},
      {"double beyond int64", R"({"small": 2.96602e+159})", "cannot decode double into an integer type"},
      {"NaN into an integer", R"({"small": {"$numberDouble": "NaN"}})", "cannot decode double into an integer type"},
      {"int64 beyond int32", R"({"small": {"$numberLong": "3000000000"}})",
       "3000000000 overflows a 32-bit integer field"},
      {"negative into unsigned", R"({"unsigned": -1})", "-1 overflows an unsigned integer field"},
      {"string into a float", R"({"ratio": "x"})", "cannot decode string into a float32 or float64 type"},
      {"null into a time", R"({"createdAt": null})", "cannot decode null into a time"},
      {"double into a decimal", R"({"amount": 1.5})", "positioned on double, but attempted to read decimal128"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Sample out;
    EXPECT_EQ(DecodeRecord(Bson::FromJson(c.json).get(), &out).Text(), c.error);
  }
  Sample huge;
  huge.Unsigned = uint64_t{1} << 63;
  Bson doc;
  EXPECT_EQ(EncodeRecord(doc.get(), huge).Text(), "9223372036854775808 overflows int64");
}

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

TEST(Stamping, SharesOneClockReadingPerElement) {
  std::vector<Both> list(3);
  auto [docs, err] = MongoTool::setTimeForSlice(list);
  ASSERT_FALSE(err);
  ASSERT_EQ(docs.size(), 3u);
  for (const auto& b : list) {
    EXPECT_FALSE(b.CreatedAt.IsZero());
    EXPECT_EQ(b.CreatedAt, b.UpdatedAt);
  }
  std::vector<Both*> withNull = {&list[0], nullptr};
  EXPECT_EQ(MongoTool::setTimeForSlice(withNull).second.Text(), "list element must not be nil");
}

TEST(ValidSlice, KnowsTheTargetsForm) {
  std::vector<Sample> list;
  Sample one;
  std::vector<Sample>* none = nullptr;
  EXPECT_FALSE(validSlice(&list));
  EXPECT_EQ(validSlice(list).Text(), "interface must be a  Ptr");
  EXPECT_EQ(validSlice(none).Text(), "interface must be a  Ptr");
  EXPECT_EQ(validSlice(nullptr).Text(), "interface must be a  Ptr");
  EXPECT_EQ(validSlice(&one).Text(), "interface must be a  slice");
}

TEST(Options, LaterSetsOverrideFieldByField) {
  FindOptions merged = Merge(std::vector<FindOptions>{
      {.skip = 5, .limit = 100, .sort = D{{"a", 1}}}, {.skip = 10, .limit = 10}});
  EXPECT_EQ(merged.skip, 10);
  EXPECT_EQ(merged.limit, 10);
  ASSERT_TRUE(merged.sort);
  EXPECT_EQ((*merged.sort)[0].key, "a");
}

TEST(TimeText, EveryBsonDatetimeRoundTrips) {
  for (int64_t millis : {INT64_MIN, INT64_MIN + 1, int64_t{-1}, int64_t{0}, int64_t{999}, INT64_MAX}) {
    SCOPED_TRACE(millis);
    EXPECT_EQ(Time::FromUnixMilli(millis).UnixMilli(), millis);
  }
}

TEST(TimeText, WritesRfc3339WithTrimmedFractionAndOffset) {
  Time t = Time::FromUnixMilli(1704067200500);
  EXPECT_EQ(t.RFC3339Nano(), "2024-01-01T00:00:00.5Z");
  t.offset = 8 * 3600;
  EXPECT_EQ(t.RFC3339Nano(), "2024-01-01T08:00:00.5+08:00");
  t.offset = -(5 * 3600 + 30 * 60);
  t.nanos = 123456789;
  EXPECT_EQ(t.RFC3339Nano(), "2023-12-31T18:30:00.123456789-05:30");
  EXPECT_EQ(Time{}.RFC3339Nano(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(Time::FromUnixMilli(-1).UnixMilli(), -1);
}

}  // namespace
}  // namespace orvik::mongos

namespace orvik::mongos {
namespace {

int32_t libcOffset(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&t, &local);
  return static_cast<int32_t>(local.tm_gmtoff);
}

// The cached offsets agree with the C library's minute by minute across changes of offset,
// including the non-hour ones of historic local mean time and half-hour zones.
TEST(LocalOffset, AgreesWithTheCLibraryAcrossTransitions) {
  const char* saved = std::getenv("TZ");
  const std::string restore = saved != nullptr ? saved : "";
  struct Case {
    const char* zone;
    int64_t around;  // an instant near a change of offset
  };
  const std::vector<Case> cases = {
      {"America/New_York", 1710054000},  // 2024-03-10 07:00Z, into daylight time
      {"America/New_York", 1730613600},  // 2024-11-03 06:00Z, out of it
      {"Asia/Shanghai", -2177481943},    // 1901, local mean time +08:05:43 to +08:00
      {"Asia/Kolkata", 0},
      {"Australia/Lord_Howe", 1712415600},  // a half-hour daylight shift
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    ::setenv("TZ", c.zone, 1);
    ::tzset();
    for (int64_t t = c.around - 3 * 3600; t <= c.around + 3 * 3600; t += 60) {
      ASSERT_EQ(LocalOffsetAt(t), libcOffset(t)) << t;
    }
  }
  if (saved != nullptr) ::setenv("TZ", restore.c_str(), 1); else ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace orvik::mongos
