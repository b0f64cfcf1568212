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

  // The largest exponent magnitude Parse accepts: a Decimal128's own range and its digits.
  static constexpr int64_t kExponentLimit = 6176 + 34;

  // Zero.
  Decimal() = default;
  Decimal(Coefficient coefficient, int32_t exponent);
  static Decimal FromInt64(int64_t value);

  // Plain ("-12.50") or exponent ("1.2E+7") notation; fails with "can't convert <text> to decimal",
  // also for an exponent beyond kExponentLimit.
  static Result<Decimal> Parse(std::string_view text);

  const Coefficient& coefficient() const;
  int32_t exponent() const { return exponent_; }
  // The number of decimal digits of the coefficient's magnitude.
  std::size_t Digits() const;

  // Exactly `places` fraction digits, rounded half away from zero.
  std::string StringFixed(int32_t places) const;
  // Plain notation without trailing fraction zeros ("12.5" for 12.50).
  std::string String() const;

  // Numeric equality: 1E+3 equals 1000.
  bool Equal(const Decimal& other) const;

 private:
  // Shared, never changed once made: copies of a value cost no big-integer copy. Null is zero.
  std::shared_ptr<const Coefficient> coefficient_;
  int32_t exponent_ = 0;
};

}  // namespace orvik::mongos
