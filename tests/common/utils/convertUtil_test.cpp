/*
 * Checks how records become JSON maps through Struct2Map and how JSON becomes stored values
 * through JsonToValue. The record types list their fields in kFields, whose names and flags decide
 * the keys, and the tests compare the result with literal JSON. Struct2Map has three outcomes
 * here: a filled map, an empty map when the input has no JSON form or is not an object, and no map
 * when the argument is absent. Standard output is captured in several tests because only the
 * non-object case may print. Each capture has to be read before the next one starts.
 */
#include "common/utils/convertUtil.hpp"

#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvik::utils {
namespace {

using mongos::Field;
using mongos::Time;

// Serves both as the inlined part of Sample, where owner moves up to the top level, and alone as a
// one-string record in the UTF-8 test.
struct Base {
  std::string Owner;
  static constexpr auto kFields = std::tuple{Field("Owner", "owner", "owner", &Base::Owner)};
};

struct Child {
  int32_t Rank = 0;
  static constexpr auto kFields = std::tuple{Field("Rank", "rank", "rank", &Child::Rank)};
};

// Brings together the value kinds and field flags that the conversion treats differently. The
// tests change single members of sample() to reach one rule at a time.
struct Sample {
  uint64_t UserId = 0;
  std::string Name;
  Time CreatedAt;
  std::string Note;
  std::string Secret;
  double Ratio = 0;
  mongos::Decimal Amount;
  mongos::ObjectId ID;
  std::vector<uint8_t> Raw;
  std::vector<Child> Children;
  Child Best;
  Base Embedded;
  bool Flag = false;

  // An empty JSON name falls back to the member's name, so CreatedAt appears under that key and
  // not as createdAt. Embedded has no key of its own, because kJsonInline puts its fields beside
  // the others.
  static constexpr auto kFields = std::tuple{
      Field("UserId", "userId", "userId", &Sample::UserId),
      Field("Name", "name", "name", &Sample::Name),
      Field("CreatedAt", "createdAt", "", &Sample::CreatedAt),
      Field("Note", "note", "note", &Sample::Note, mongos::kJsonOmitEmpty),
      Field("Secret", "secret", "", &Sample::Secret, mongos::kJsonSkip),
      Field("Ratio", "ratio", "ratio", &Sample::Ratio),
      Field("Amount", "amount", "amount", &Sample::Amount),
      Field("ID", "_id", "id", &Sample::ID),
      Field("Raw", "raw", "raw", &Sample::Raw),
      Field("Children", "children", "children", &Sample::Children),
      Field("Best", "best", "best", &Sample::Best),
      Field("Embedded", "embedded", "", &Sample::Embedded, mongos::kJsonInline),
      Field("Flag", "flag", "flag", &Sample::Flag, mongos::kJsonOmitEmpty),
  };
};

// Note and Flag stay empty on purpose, so their omit-empty flags keep them out of the expected
// map.
Sample sample() {
  Sample s;
  s.UserId = 7;
  s.Name = "x";
  s.CreatedAt = Time::FromUnixMilli(1704067200500);
  // Changes only how the time is written: midnight UTC plus half a second prints as
  // 08:00:00.5+08:00.
  s.CreatedAt.offset = 8 * 3600;
  s.Amount = mongos::Decimal::Parse("12.50").first;
  bson_oid_init_from_string(&s.ID.oid, "65a1b2c3d4e5f60718293a4b");
  s.Raw = {'h', 'i', '!', '?'};
  s.Children = {{1}, {2}};
  s.Best = {9};
  s.Embedded = {"me"};
  return s;
}

TEST(Struct2Map, UsesJsonNamesAndJsonValueKinds) {
  testing::internal::CaptureStdout();
  auto map = Struct2Map(sample());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_TRUE(map);
  const nlohmann::json expected = {
      {"userId", 7.0},
      {"name", "x"},
      {"CreatedAt", "2024-01-01T08:00:00.5+08:00"},
      {"ratio", 0.0},
      {"amount", "12.5"},
      {"id", "65a1b2c3d4e5f60718293a4b"},
      {"raw", "aGkhPw=="},
      {"children", {{{"rank", 1.0}}, {{"rank", 2.0}}}},
      {"best", {{"rank", 9.0}}},
      {"owner", "me"},
  };
  // The JSON library treats 7 and 7.0 as equal, so this comparison cannot tell integers from
  // floats; the two checks below do.
  EXPECT_EQ(*map, expected) << map->dump();
  EXPECT_TRUE((*map)["userId"].is_number_float());
  EXPECT_TRUE((*map)["children"][0]["rank"].is_number_float());
}

TEST(Struct2Map, OmitsEmptyFieldsOnlyWhenMarked) {
  Sample s = sample();
  s.Note = "n";
  s.Flag = true;
  auto map = Struct2Map(s);
  ASSERT_TRUE(map);
  EXPECT_EQ((*map)["note"], "n");
  EXPECT_EQ((*map)["flag"], true);
  // With an empty JSON name, the member name is the key under which a skipped field would turn up.
  EXPECT_EQ(map->count("Secret"), 0u);
  Sample zero;
  auto zeroMap = Struct2Map(zero);
  ASSERT_TRUE(zeroMap);
  EXPECT_EQ(zeroMap->count("note"), 0u);
  EXPECT_EQ(zeroMap->count("flag"), 0u);
  EXPECT_EQ((*zeroMap)["CreatedAt"], "0001-01-01T00:00:00Z") << "a point in time is never empty";
  // An empty string without the omit flag keeps its key, in contrast to note.
  EXPECT_EQ((*zeroMap)["name"], "");
}

struct Tagged {
  mongos::M Labels;
  mongos::M Always;
  static constexpr auto kFields =
      std::tuple{Field("Labels", "labels", "labels", &Tagged::Labels, mongos::kJsonOmitEmpty),
                 Field("Always", "always", "always", &Tagged::Always)};
};

// Both maps are empty, but only the marked one disappears; the other is written as an empty
// object.
TEST(Struct2Map, OmitsAnEmptyMapWhenMarked) {
  auto empty = Struct2Map(Tagged{});
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->count("labels"), 0u);
  EXPECT_EQ((*empty)["always"], nlohmann::json::object());
  auto filled = Struct2Map(Tagged{.Labels = mongos::M{{"a", 1}}});
  ASSERT_TRUE(filled);
  EXPECT_EQ((*filled)["labels"]["a"], 1.0);
}

// One such value empties the whole map, not just its own key, and the caller still gets a map
// rather than nothing.
TEST(Struct2Map, ValuesWithoutJsonFormGiveAnEmptyMapSilently) {
  struct Case {
    std::string name;
    Sample value;
  };
  Sample nan = sample();
  nan.Ratio = std::numeric_limits<double>::quiet_NaN();
  Sample inf = sample();
  inf.Ratio = -std::numeric_limits<double>::infinity();
  Sample farFuture = sample();
  farFuture.CreatedAt.seconds = 253402300800;  // year 10000
  for (const auto& c : std::vector<Case>{{"NaN", nan}, {"infinity", inf}, {"year 10000", farFuture}}) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    auto map = Struct2Map(c.value);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(map);
    EXPECT_TRUE(map->is_object());
    EXPECT_TRUE(map->empty());
  }
}

// What the JSON library itself says when a JSON value that is not an object is decoded into a
// map.
std::string decodersMessage(const nlohmann::json& notAnObject) {
  // The text is produced by the library at run time, so the test does not depend on its exact
  // wording. The added newline matches the printed line.
  try {
    (void)notAnObject.get<std::map<std::string, nlohmann::json>>();
  } catch (const nlohmann::json::exception& e) {
    return std::string(e.what()) + "\n";
  }
  // Reached only if the decoding succeeds, and then the comparison in the test fails.
  return "no error";
}

TEST(Struct2Map, NonObjectsPrintTheDecodersMessage) {
  struct Case {
    std::string name;
    // Wrapped in a function because the argument types differ from case to case, and because the
    // call must not run before the capture has begun.
    std::function<std::optional<Map>()> convert;
    nlohmann::json form;
  };
  // Each form needs only the right JSON type, since the message names the type and not the
  // content. An empty array therefore does for the list of two records.
  const std::vector<Case> cases = {
      {"list of records",
       [] {
         return Struct2Map(std::vector<Child>{{1}, {2}});
       },
       nlohmann::json::array()},
      {"text", [] { return Struct2Map(std::string("x")); }, "x"},
      {"number", [] { return Struct2Map(3); }, 3.0},
      {"truth value", [] { return Struct2Map(true); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStdout();
    auto map = c.convert();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), decodersMessage(c.form));
    ASSERT_TRUE(map);
    EXPECT_TRUE(map->empty());
  }
}

// A field holding a whole BSON document, as a job that keeps a stored document would declare.
struct Holder {
  mongos::Value Doc;
  static constexpr auto kFields = std::tuple{Field("Doc", "doc", "doc", &Holder::Doc)};
};

TEST(Struct2Map, AHeldDocumentConvertsAsAMapOfTheSameValuesDoes) {
  // The json delimiter is needed because the text f()" contains the sequence that would end a
  // plain raw string.
  const mongos::Bson held = mongos::Bson::FromJson(R"json({
      "id": {"$oid": "65a1b2c3d4e5f60718293a4b"}, "at": {"$date": {"$numberLong": "1704067200123"}},
      "bytes": {"$binary": {"base64": "aGkhPw==", "subType": "00"}},
      "uuid": {"$binary": {"base64": "AAECAwQFBgcICQoLDA0ODw==", "subType": "04"}},
      "n": {"$numberLong": "5"}, "amount": {"$numberDecimal": "12.50"},
      "code": {"$code": "f()"}, "regex": {"$regularExpression": {"pattern": "^a", "options": "i"}},
      "ts": {"$timestamp": {"t": 3, "i": 4}}, "min": {"$minKey": 1}, "inner": {"list": [1, "a"]}})json");
  // The decimal keeps its trailing zero here, while the Amount field of sample() turns 12.50 into
  // 12.5. Both binary subtypes become plain base64, and the smallest key becomes an empty object.
  const Map expected = nlohmann::json::parse(R"json({
      "id": "65a1b2c3d4e5f60718293a4b", "at": "2024-01-01T00:00:00.123Z", "bytes": "aGkhPw==",
      "uuid": "AAECAwQFBgcICQoLDA0ODw==", "n": 5.0, "amount": "12.50", "code": "f()",
      "regex": {"Pattern": "^a", "Options": "i"}, "ts": {"T": 3.0, "I": 4.0}, "min": {},
      "inner": {"list": [1.0, "a"]}})json");
  // The same document by three routes: held as BSON, read by ReadM and read by ReadD. All must
  // give one result.
  for (const auto& [name, value] : std::vector<std::pair<std::string, mongos::Value>>{
           {"document", mongos::Value(held)},
           {"map", mongos::Value(mongos::ReadM(held.get()))},
           {"ordered document", mongos::Value(mongos::ReadD(held.get()))}}) {
    SCOPED_TRACE(name);
    auto map = Struct2Map(Holder{value});
    ASSERT_TRUE(map);
    EXPECT_EQ((*map)["doc"], expected) << (*map)["doc"].dump();
  }
}

TEST(Struct2Map, InvalidUtf8TakesTheSameReplacementBothWays) {
  struct Case {
    std::string name, in, out;
  };
  // Literals are split where a letter such as b follows a hex escape, which would otherwise take
  // it in as another digit. The first case passes its length, 5, because the NUL would cut the
  // string short. A truncated but valid start, E2 82, gives one replacement, whereas the surrogate
  // ED A0 80 gives three, one for each byte.
  const std::vector<Case> cases = {
      {"valid, NUL inside", std::string("a\0b\xC3\xA9", 5), std::string("a\0b\xC3\xA9", 5)},
      {"lone continuation byte",
       "a\x80"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"truncated sequence: one replacement", "a\xE2\x82", "a\xEF\xBF\xBD"},
      {"truncated before ASCII",
       "\xE2\x82"
       "z",
       "\xEF\xBF\xBD"
       "z"},
      {"overlong form", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"four bytes", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto map = Struct2Map(Base{c.in});
    ASSERT_TRUE(map);
    EXPECT_EQ((*map)["owner"].get<std::string>(), c.out);
    // An object with one entry whose key and value are both the raw bytes. The library does not
    // check them when they are stored, so they reach JsonToValue unchanged, and the replacement
    // must apply to keys too.
    nlohmann::json json = {{c.in, c.in}};
    const auto value = JsonToValue(json).As<mongos::M>();
    ASSERT_EQ(value.size(), 1u);
    EXPECT_EQ(value.begin()->first, c.out);
    EXPECT_EQ(value.begin()->second.As<std::string>(), c.out);
  }
}

// A null pointer and an empty optional give no map at all, which callers can tell apart from the
// empty map of a failed conversion.
TEST(Struct2Map, AbsentArgumentsGiveAnAbsentMap) {
  const Sample* none = nullptr;
  EXPECT_FALSE(Struct2Map(none));
  EXPECT_FALSE(Struct2Map(std::optional<Sample>{}));
  const Sample s = sample();
  EXPECT_TRUE(Struct2Map(&s));
}

struct Big {
  uint64_t N = 0;
  static constexpr auto kFields = std::tuple{Field("N", "n", "n", &Big::N)};
};

TEST(Struct2Map, BigIntegersLoseTheirLowestDigitsAsFloats) {
  // 2^53 + 1 is 9007199254740993, the first whole number that a double cannot hold; it rounds to
  // 9007199254740992.
  auto map = Struct2Map(Big{(uint64_t{1} << 53) + 1});
  ASSERT_TRUE(map);
  EXPECT_EQ((*map)["n"].get<double>(), 9007199254740992.0);
}

// The integer 1 comes back as 1.0, also the rule inside nested objects, while null keeps its place
// in the array as a Null value.
TEST(JsonToValue, TurnsEveryNumberIntoADouble) {
  auto v = JsonToValue(nlohmann::json::parse(R"({"a": 1, "b": [true, null, "s"], "c": {"d": 2.5}})"));
  const auto& m = v.As<mongos::M>();
  EXPECT_EQ(m.at("a").As<double>(), 1.0);
  EXPECT_TRUE(m.at("b").As<mongos::Array>()[1].Is<mongos::Null>());
  EXPECT_EQ(m.at("c").As<mongos::M>().at("d").As<double>(), 2.5);
}

}  // namespace
}  // namespace orvik::utils
