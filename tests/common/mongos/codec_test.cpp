/*
 * Checks the codecs between BSON values and Decimal, floating-point and Time values, along with
 * the type names used in their error texts. Decoder inputs are built with libbson directly,
 * through OneValue, so a decoder is never tested against the project's own encoder. Expected
 * values are compared as exact text or as coefficient and exponent, which keeps differences in
 * trailing zeros visible. Tests that depend on the time zone hold a ZoneGuard for their whole
 * body.
 */
#include "common/mongos/codec.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/mongos/bson.hpp"
#include "common/mongos/decimal_coefficient.hpp"

namespace orvik::mongos {
namespace {

// A one-field document {"v": value} built with libbson directly, and an iterator on it.
class OneValue {
 public:
  // Takes any callable that accepts a bson_t*. It must append its value under the key "v", the
  // only key iter() looks for.
  template <class Append>
  explicit OneValue(Append append) {
    append(doc_.get());
  }
  // Found afresh on every call: a copied value must not point into another's document.
  const bson_iter_t* iter() const {
    // The returned pointer refers to a member, so it is valid only while this object lives, and
    // the next call repositions it.
    bson_iter_init_find(&iter_, doc_.get(), "v");
    return &iter_;
  }

 private:
  Bson doc_;
  // Mutable so that iter() also works on the const case tables below.
  mutable bson_iter_t iter_{};
};

bson_decimal128_t d128(const char* text) {
  bson_decimal128_t d;
  EXPECT_TRUE(bson_decimal128_from_string(text, &d)) << text;
  return d;
}

// The text keeps the stored exponent, so "3.00" and "3" stay different and the number of places
// can be checked.
std::string text128(const bson_decimal128_t& d) {
  char text[BSON_DECIMAL128_STRING];
  bson_decimal128_to_string(&d, text);
  return text;
}

Decimal parsed(const char* text) {
  auto [d, err] = Decimal::Parse(text);
  EXPECT_FALSE(err) << text;
  return d;
}

// Runs a test body with TZ set, then restores the machine's zone.
class ZoneGuard {
 public:
  // Guards may be nested: each saves the zone it finds, and destruction in reverse order brings
  // the outer one back.
  explicit ZoneGuard(const char* zone) {
    // The text is copied because setenv may invalidate what getenv returned. had_ tells an unset
    // TZ from an empty one.
    if (const char* tz = std::getenv("TZ")) saved_ = tz, had_ = true;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ZoneGuard() {
    if (had_)
      ::setenv("TZ", saved_.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

TEST(DecimalEncoder, StoresTwoPlacesRoundingHalfAwayFromZero) {
  // Halves move away from zero on both sides, so 10.005 gives 10.01 and -10.005 gives -10.01.
  // Rounding happens in one step: 0.0449 gives 0.04, whereas going through 0.045 would give 0.05.
  // Shorter inputs are padded, and 1E+3 is written out as 1000.00.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"10.005", "10.01"}, {"10.004", "10.00"}, {"-10.005", "-10.01"}, {"3", "3.00"},
      {"0.004", "0.00"},   {"-2.345", "-2.35"}, {"2.345", "2.35"},     {"7", "7.00"},
      {"1E+3", "1000.00"}, {"-0.005", "-0.01"}, {"12.5", "12.50"},     {"0.0449", "0.04"},
  };
  for (const auto& [input, stored] : cases) {
    SCOPED_TRACE(input);
    auto [d, err] = decimalEncoder(parsed(input));
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(text128(d), stored);
  }
}

TEST(DecimalEncoder, RefusesMoreThanThirtyFourDigitsAndAbsentSources) {
  // The two stored places count towards the 34 digits a Decimal128 can hold. This number would
  // need 34 + 2 = 36 digits and is refused, while the 32-digit one below needs exactly 34 and
  // fits.
  Decimal big(Decimal::Coefficient("1000000000000000000000000000000000"), 0);  // 34 digits
  auto [d, err] = decimalEncoder(big);
  EXPECT_EQ(err.Text(), "cannot parse \"1000000000000000000000000000000000.00\" as a decimal128");
  // The cast makes this a null pointer to Decimal, standing for an absent source, which is
  // reported as an error and not stored as zero.
  auto [none, nullErr] = decimalEncoder(static_cast<const Decimal*>(nullptr));
  EXPECT_EQ(nullErr.Text(), "DecimalEncodeValue can only decode valid and settable decimal, but got invalid");
  auto [fits, fitsErr] = decimalEncoder(Decimal(Decimal::Coefficient("12345678901234567890123456789012"), 0));
  EXPECT_FALSE(fitsErr) << "32 digits and two places fit";
}

TEST(DecimalDecoder, ReadsIntegersAndDecimal128KeepingTheExponent) {
  struct Case {
    const char* name;
    OneValue value;
    std::string coefficient;
    int32_t exponent;
  };
  // The decoder does not normalize: 12.50 stays 1250 with exponent -2, and 1E+3 stays 1 with
  // exponent 3. Integers get exponent 0.
  const std::vector<Case> cases = {
      {"int32", OneValue([](bson_t* d) { BSON_APPEND_INT32(d, "v", 42); }), "42", 0},
      {"int64", OneValue([](bson_t* d) { BSON_APPEND_INT64(d, "v", -9000000000); }), "-9000000000", 0},
      {"12.50", OneValue([](bson_t* d) {
         auto x = d128("12.50");
         BSON_APPEND_DECIMAL128(d, "v", &x);
       }),
       "1250", -2},
      {"1E+3", OneValue([](bson_t* d) {
         auto x = d128("1E+3");
         BSON_APPEND_DECIMAL128(d, "v", &x);
       }),
       "1", 3},
      {"-0.01", OneValue([](bson_t* d) {
         auto x = d128("-0.01");
         BSON_APPEND_DECIMAL128(d, "v", &x);
       }),
       "-1", -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Decimal out;
    ASSERT_FALSE(decimalDecoder(c.value.iter(), &out));
    EXPECT_EQ(out.coefficient().str(), c.coefficient);
    EXPECT_EQ(out.exponent(), c.exponent);
  }
  Decimal thousand;
  // Index 3 is the 1E+3 case, so this line depends on the order of the table. Equal compares by
  // value: 1 with exponent 3 matches 1000 despite the different form.
  ASSERT_FALSE(decimalDecoder(cases[3].value.iter(), &thousand));
  EXPECT_TRUE(thousand.Equal(Decimal::FromInt64(1000)));
}

TEST(DecimalDecoder, FailsWithTheExactTexts) {
  struct Case {
    const char* name;
    OneValue value;
    std::string error;
  };
  // NaN and the infinities have the right BSON type but no Decimal counterpart, so they fail with
  // their own text. Other types fail with a message naming the type found.
  const std::vector<Case> cases = {
      {"NaN", OneValue([](bson_t* d) {
         auto x = d128("NaN");
         BSON_APPEND_DECIMAL128(d, "v", &x);
       }),
       "can't convert NaN to decimal"},
      {"Infinity", OneValue([](bson_t* d) {
         auto x = d128("Infinity");
         BSON_APPEND_DECIMAL128(d, "v", &x);
       }),
       "can't convert Infinity to decimal"},
      {"-Infinity", OneValue([](bson_t* d) {
         auto x = d128("-Infinity");
         BSON_APPEND_DECIMAL128(d, "v", &x);
       }),
       "can't convert -Infinity to decimal"},
      {"double", OneValue([](bson_t* d) { BSON_APPEND_DOUBLE(d, "v", 1.5); }),
       "positioned on double, but attempted to read decimal128"},
      {"null", OneValue([](bson_t* d) { BSON_APPEND_NULL(d, "v"); }),
       "positioned on null, but attempted to read decimal128"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Decimal out;
    EXPECT_EQ(decimalDecoder(c.value.iter(), &out).Text(), c.error);
  }
  // The value here is the NaN case, yet the error is about the target, which shows that the null
  // target is checked before the value is read.
  EXPECT_EQ(decimalDecoder(cases[0].value.iter(), nullptr).Text(),
            "DecimalDecodeValue can only decode valid and settable decimal, but got invalid");
}

TEST(FloatDecoder, AcceptsNumbersAndNamesAnythingElse) {
  // 16777217 is 2^24 + 1, the first whole number a float cannot hold. The narrow decoder rounds it
  // to 16777216 without an error, while a double keeps it exactly.
  OneValue big([](bson_t* d) { BSON_APPEND_INT64(d, "v", 16777217); });
  float narrow = 0;
  ASSERT_FALSE(floatDecoder(big.iter(), &narrow));
  EXPECT_EQ(narrow, 16777216.0f);
  double wide = 0;
  ASSERT_FALSE(floatDecoder(big.iter(), &wide));
  EXPECT_EQ(wide, 16777217.0);
  OneValue small([](bson_t* d) { BSON_APPEND_INT32(d, "v", -3); });
  ASSERT_FALSE(floatDecoder(small.iter(), &wide));
  EXPECT_EQ(wide, -3.0);

  // A numeric string, a boolean and even a Decimal128 holding 1 are refused, so only integers
  // among these tests' inputs convert.
  const std::vector<std::pair<OneValue, std::string>> failures = {
      {OneValue([](bson_t* d) { BSON_APPEND_UTF8(d, "v", "1.5"); }), "string"},
      {OneValue([](bson_t* d) { BSON_APPEND_NULL(d, "v"); }), "null"},
      {OneValue([](bson_t* d) { BSON_APPEND_BOOL(d, "v", true); }), "boolean"},
      {OneValue([](bson_t* d) {
         auto x = d128("1");
         BSON_APPEND_DECIMAL128(d, "v", &x);
       }),
       "128-bit decimal"},
  };
  // Both overloads give the same text, which names float32 and float64 whichever target was
  // passed.
  for (const auto& [value, type] : failures) {
    SCOPED_TRACE(type);
    EXPECT_EQ(floatDecoder(value.iter(), &wide).Text(),
              "cannot decode " + type + " into a float32 or float64 type");
    EXPECT_EQ(floatDecoder(value.iter(), &narrow).Text(),
              "cannot decode " + type + " into a float32 or float64 type");
  }
}

TEST(LocalTimeDecoder, ReadsDatetimesInTheZoneInForce) {
  ZoneGuard zone("Asia/Shanghai");
  Time written;
  written.seconds = 1704067200;  // 2024-01-01T00:00:00Z
  written.nanos = 123456000;     // microseconds that a datetime cannot hold
  // UnixMilli cuts 123456000 nanoseconds down to 123 milliseconds, so the expected times end in
  // .123.
  OneValue stored([&](bson_t* d) { BSON_APPEND_DATE_TIME(d, "v", written.UnixMilli()); });
  Time read;
  ASSERT_FALSE(localTimeDecoder(stored.iter(), &read));
  EXPECT_EQ(read.RFC3339Nano(), "2024-01-01T08:00:00.123+08:00");
  EXPECT_EQ(read.offset, 8 * 3600);
  {
    // Decoding the same stored value again under UTC shows that the zone is looked up on each
    // call. When the block ends, Shanghai is in force again.
    ZoneGuard utc("UTC");
    ASSERT_FALSE(localTimeDecoder(stored.iter(), &read));
    EXPECT_EQ(read.RFC3339Nano(), "2024-01-01T00:00:00.123Z");
  }
  // A null is an error here, not a zero time.
  OneValue null([](bson_t* d) { BSON_APPEND_NULL(d, "v"); });
  EXPECT_EQ(localTimeDecoder(null.iter(), &read).Text(), "cannot decode null into a time");
  OneValue text([](bson_t* d) { BSON_APPEND_UTF8(d, "v", "2024-01-01"); });
  EXPECT_EQ(localTimeDecoder(text.iter(), &read).Text(), "cannot decode string into a time");
}

TEST(BsonTypeNames, MatchTheDecodersTable) {
  // The decoders' error texts contain these names, as in "positioned on double", so changing one
  // changes those messages too. The last entry uses a number that is no BSON type, to reach the
  // fallback name.
  const std::vector<std::pair<bson_type_t, std::string>> names = {
      {BSON_TYPE_DOUBLE, "double"},
      {BSON_TYPE_UTF8, "string"},
      {BSON_TYPE_DOCUMENT, "embedded document"},
      {BSON_TYPE_ARRAY, "array"},
      {BSON_TYPE_BINARY, "binary"},
      {BSON_TYPE_UNDEFINED, "undefined"},
      {BSON_TYPE_OID, "objectID"},
      {BSON_TYPE_BOOL, "boolean"},
      {BSON_TYPE_DATE_TIME, "UTC datetime"},
      {BSON_TYPE_NULL, "null"},
      {BSON_TYPE_REGEX, "regex"},
      {BSON_TYPE_DBPOINTER, "dbPointer"},
      {BSON_TYPE_CODE, "javascript"},
      {BSON_TYPE_SYMBOL, "symbol"},
      {BSON_TYPE_CODEWSCOPE, "code with scope"},
      {BSON_TYPE_INT32, "32-bit integer"},
      {BSON_TYPE_TIMESTAMP, "timestamp"},
      {BSON_TYPE_INT64, "64-bit integer"},
      {BSON_TYPE_DECIMAL128, "128-bit decimal"},
      {BSON_TYPE_MINKEY, "min key"},
      {BSON_TYPE_MAXKEY, "max key"},
      {static_cast<bson_type_t>(0x42), "invalid"},
  };
  for (const auto& [type, name] : names) EXPECT_EQ(BsonTypeName(type), name);
}

}  // namespace
}  // namespace orvik::mongos
