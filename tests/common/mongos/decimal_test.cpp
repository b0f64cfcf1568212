// The arbitrary-precision decimal: its texts, parsing and how far its exponents reach.
#include "common/mongos/decimal.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/mongos/codec.hpp"
#include "common/mongos/decimal_coefficient.hpp"

namespace orvik::mongos {
namespace {

Decimal parsed(const char* text) {
  auto [d, err] = Decimal::Parse(text);
  EXPECT_FALSE(err) << text;
  return d;
}

TEST(DecimalText, ExtremeExponentsWithinReachStayCheap) {
  EXPECT_EQ(parsed("1E+6210").String().size(), 6211u);
  EXPECT_EQ(parsed("1E-6210").StringFixed(2), "0.00");
  EXPECT_EQ(parsed("-5E-3").StringFixed(2), "-0.01");
  auto [d128, err] = decimalEncoder(Decimal(Decimal::Coefficient(1), 2000000000));
  EXPECT_EQ(err.Text(), "cannot parse \"1E+2000000000\" as a decimal128");
}

TEST(DecimalText, ParsesAndFormats) {
  struct Case {
    const char* text;
    std::string coefficient;
    int32_t exponent;
    std::string plain;
  };
  const std::vector<Case> cases = {
      {"12.50", "1250", -2, "12.5"},
      {"-0.004", "-4", -3, "-0.004"},
      {"1.2E+7", "12", 6, "12000000"},
      {"5e-3", "5", -3, "0.005"},
      {"+7", "7", 0, "7"},
      {"0.00", "0", -2, "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Decimal d = parsed(c.text);
    EXPECT_EQ(d.coefficient().str(), c.coefficient);
    EXPECT_EQ(d.exponent(), c.exponent);
    EXPECT_EQ(d.String(), c.plain);
  }
  // Only texts that are no decimal, or whose exponent a signed 32-bit number cannot hold.
  for (const char* bad : {"", "abc", "1.2.3", "1e", "--1", "1e+99999999999", "1E+2147483648", "1E-2147483649",
                          "0.1E-2147483648"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(Decimal::Parse(bad).second.Text(), std::string("can't convert ") + bad + " to decimal");
  }
}

TEST(DecimalText, EveryExponentParsesAndOnlyWhatCannotBeEncodedFails) {
  struct Case {
    const char* text;
    std::string stored;  // the two-place Decimal128, or the encoder's error
  };
  const std::vector<Case> cases = {
      {"1E-7000", "0.00"},
      {"-5E-2147483648", "0.00"},
      {"0E+2147483647", "0.00"},
      {"0E-6211", "0.00"},
      {"5E-3", "0.01"},
      {"4.999E-3", "0.00"},
      {"1E+31", "10000000000000000000000000000000.00"},
      {"1E+32", "cannot parse \"100000000000000000000000000000000.00\" as a decimal128"},
      {"1E+7000", "cannot parse \"1E+7000\" as a decimal128"},
      {"-3E+2147483647", "cannot parse \"-3E+2147483647\" as a decimal128"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto [value, parseErr] = Decimal::Parse(c.text);
    ASSERT_FALSE(parseErr) << parseErr.Text();
    auto [d128, err] = decimalEncoder(value);
    char text[BSON_DECIMAL128_STRING];
    bson_decimal128_to_string(&d128, text);
    EXPECT_EQ(err ? err.Text() : std::string(text), c.stored);
  }
  // Equality across exponents far apart builds no power of ten as long as the gap.
  EXPECT_FALSE(parsed("1E+2000000000").Equal(parsed("1E-2000000000")));
  EXPECT_TRUE(parsed("0E+2000000000").Equal(parsed("0E-2000000000")));
  EXPECT_TRUE(parsed("1E+3").Equal(parsed("1000.000")));
}

}  // namespace
}  // namespace orvik::mongos
