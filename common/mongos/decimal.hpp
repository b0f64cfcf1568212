// Arbitrary-precision decimal: coefficient x 10^exponent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/mongos/error.hpp"

namespace orvik::mongos {

class Decimal {
 public:
  // A big integer; complete in common/mongos/decimal_coefficient.hpp, which code that builds
  // or reads coefficients includes. Kept out of this header for its weight.
  class Coefficient;

  // Beyond this exponent magnitude no value but zero lies in a Decimal128's range (its own
  // exponents and its 34 digits): such a value is neither encoded nor given a plain text form.
  static constexpr int64_t kExponentLimit = 6176 + 34;

  // Zero.
  Decimal() = default;
  Decimal(Coefficient coefficient, int32_t exponent);
  static Decimal FromInt64(int64_t value);

  // Plain ("-12.50") or exponent ("1.2E+7") notation with any exponent a signed 32-bit number
  // holds; anything else fails with "can't convert <text> to decimal".
  static Result<Decimal> Parse(std::string_view text);

  const Coefficient& coefficient() const;
  int32_t exponent() const { return exponent_; }
  // The number of decimal digits of the coefficient's magnitude.
  std::size_t Digits() const;
  bool IsZero() const;
  // False for a non-zero value whose plain text would need more than kExponentLimit digits
  // beyond the coefficient's own: one no Decimal128 holds, and no text worth building.
  bool HasBoundedText() const;

  // Exactly `places` fraction digits, rounded half away from zero. The text has as many digits
  // as the value: keep the exponent within kExponentLimit, or the value one that rounds to zero.
  std::string StringFixed(int32_t places) const;
  // Plain notation without trailing fraction zeros ("12.5" for 12.50); as long as StringFixed.
  std::string String() const;

  // Numeric equality: 1E+3 equals 1000.
  bool Equal(const Decimal& other) const;
  // Numeric order: -1, 0 or 1 as this value lies below, at or above the other (1E+3 and 1000
  // compare equal). Exact, whatever the exponents.
  int Compare(const Decimal& other) const;

  // The exact sum and difference, at the smaller of the two exponents: 12.50 + 0.75 is 13.25,
  // with no binary floating point on the way. Two exponents further apart than kExponentLimit
  // (a sum no Decimal128 holds) fail with "decimal exponents too far apart to add exactly".
  Result<Decimal> Add(const Decimal& other) const;
  Result<Decimal> Sub(const Decimal& other) const;
  // The value with its sign turned.
  Decimal Negated() const;

 private:
  // Shared, never changed once made: copies of a value cost no big-integer copy. Null is zero.
  std::shared_ptr<const Coefficient> coefficient_;
  int32_t exponent_ = 0;
};

inline bool operator==(const Decimal& a, const Decimal& b) { return a.Equal(b); }
inline bool operator<(const Decimal& a, const Decimal& b) { return a.Compare(b) < 0; }
inline bool operator>(const Decimal& a, const Decimal& b) { return a.Compare(b) > 0; }
inline bool operator<=(const Decimal& a, const Decimal& b) { return a.Compare(b) <= 0; }
inline bool operator>=(const Decimal& a, const Decimal& b) { return a.Compare(b) >= 0; }

}  // namespace orvik::mongos
