// The arbitrary-precision decimal: its texts, parsing and how far its exponents reach.
#include "common/mongos/decimal.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/mongos/codec.hpp"
#include "common/mongos/decimal_coefficient.hpp"

namespace orvik::mongos {
namespace {

// A failed parse marks the test as failed but does not stop it, so the caller goes on with
// whatever value came back. Tests of bad texts call Parse themselves.
Decimal parsed(const char* text) {
  auto [d, err] = Decimal::Parse(text);
  EXPECT_FALSE(err) << text;
  return d;
}

TEST(DecimalText, ExtremeExponentsWithinReachStayCheap) {
  // A 1 and 6210 zeros: 6211 characters, written out in full.
  EXPECT_EQ(parsed("1E+6210").String().size(), 6211u);
  EXPECT_EQ(parsed("1E-6210").StringFixed(2), "0.00");
  // A half rounds away from zero: -0.005 becomes -0.01.
  EXPECT_EQ(parsed("-5E-3").StringFixed(2), "-0.01");
  // The error quotes the exponent form, as plain digits would need two billion zeros.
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
  // The stored exponent is the written one less the digits after the point: 1.2E+7 is 12 with 7 -
  // 1 = 6. Parsing keeps trailing zeros, so 12.50 is 1250 with -2, and only String drops them.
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
    // In the last text the written exponent still fits, but the digit after the point lowers it to
    // -2147483649, one below the range.
    EXPECT_EQ(Decimal::Parse(bad).second.Text(), std::string("can't convert ") + bad + " to decimal");
  }
}

TEST(DecimalText, EveryExponentParsesAndOnlyWhatCannotBeEncodedFails) {
  struct Case {
    const char* text;
    std::string stored;  // the two-place Decimal128, or the encoder's error
  };
  // Values are rounded to two places before they are encoded, and a Decimal128 holds 34 digits.
  // 1E+31 takes 32 digits and two places, exactly 34; 1E+32 would take 35 and fails. Tiny values
  // round to 0.00 without a sign, and a zero encodes whatever its exponent.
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
  // Equality goes by value, not by form: 1 with exponent 3 against 1000000 with exponent -3.
  EXPECT_TRUE(parsed("1E+3").Equal(parsed("1000.000")));
}

TEST(DecimalArithmetic, AddsSubtractsAndComparesExactly) {
  const struct {
    const char* a;
    const char* b;
    const char* sum;
    const char* difference;
    int order;  // a against b
  } cases[] = {
      {"12.50", "0.75", "13.25", "11.75", 1},
      {"0.10", "0.20", "0.30", "-0.10", -1},  // 0.1 + 0.2 in binary floating point is 0.30000000000000004
      {"-3.10", "3.1", "0.00", "-6.20", -1},
      {"1E+3", "1000", "2000", "0", 0},
      {"99999999999999999999.99", "0.01", "100000000000000000000.00", "99999999999999999999.98", 1},
      {"-0.01", "-0.02", "-0.03", "0.01", 1},
      {"0", "-7.5", "-7.5", "7.5", 1},
      {"5", "5.00", "10.00", "0.00", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " and " + c.b);
    auto [sum, sumErr] = parsed(c.a).Add(parsed(c.b));
    ASSERT_FALSE(sumErr);
    EXPECT_EQ(sum.String(), parsed(c.sum).String());
    // String drops trailing zeros, so the check above cannot see the places kept. 5 + 5.00 prints
    // as 10 but must hold exponent -2, the smaller of 0 and -2.
    EXPECT_EQ(sum.exponent(), std::min(parsed(c.a).exponent(), parsed(c.b).exponent()))
        << "the finer places stay";
    auto [difference, differenceErr] = parsed(c.a).Sub(parsed(c.b));
    ASSERT_FALSE(differenceErr);
    EXPECT_TRUE(difference == parsed(c.difference)) << difference.String();
    EXPECT_EQ(parsed(c.a).Compare(parsed(c.b)), c.order);
    EXPECT_EQ(parsed(c.b).Compare(parsed(c.a)), -c.order);
  }
  EXPECT_TRUE(parsed("1.5") < parsed("1.50001"));
  // Coefficients alone would give the wrong order here: -2 against -199, the latter with exponent
  // -2.
  EXPECT_TRUE(parsed("-2") < parsed("-1.99"));
}

TEST(DecimalArithmetic, FarExponentsCompareWithoutBuildingPowersAndAddOnlyWhenExact) {
  EXPECT_EQ(parsed("1E+2000000000").Compare(parsed("9E-2000000000")), 1);
  EXPECT_EQ(parsed("-1E+2000000000").Compare(parsed("9E-2000000000")), -1);
  // The same value in two forms: the extra digit in 10 makes up for the exponent that is lower by
  // one.
  EXPECT_EQ(parsed("1E+2000000000").Compare(parsed("10E+1999999999")), 0);
  // An exact sum would need some four billion digits, so Add returns an error and does not round
  // the small term away.
  auto [sum, err] = parsed("1E+2000000000").Add(parsed("1E-2000000000"));
  EXPECT_EQ(err.Text(), "decimal exponents too far apart to add exactly");
  // The gap is the same, but a zero adds nothing, so the sum is exact and no error comes back.
  auto [same, zeroErr] = parsed("1E+2000000000").Add(parsed("0E-2000000000"));
  EXPECT_FALSE(zeroErr);
  EXPECT_TRUE(same == parsed("1E+2000000000"));
}

}  // namespace
}  // namespace orvik::mongos
