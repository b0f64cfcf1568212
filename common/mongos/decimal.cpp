#include "common/mongos/decimal.hpp"

#include "common/mongos/decimal_coefficient.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

#include <fmt/format.h>

namespace orvik::mongos {

namespace {

using Integer = boost::multiprecision::cpp_int;

Integer pow10(uint64_t n) {
  Integer result = 1;
  Integer base = 10;
  while (n > 0) {
    if (n & 1) result *= base;
    base *= base;
    n >>= 1;
  }
  return result;
}

// Digits of |value| with a point placed `places` digits from the right.
std::string withPoint(const Integer& value, int64_t places) {
  bool negative = value < 0;
  std::string digits = (negative ? Integer(-value) : value).str();
  if (places > 0) {
    if (static_cast<int64_t>(digits.size()) <= places) {
      digits.insert(0, static_cast<std::size_t>(places) - digits.size() + 1, '0');
    }
    digits.insert(digits.size() - static_cast<std::size_t>(places), ".");
  }
  return negative ? "-" + digits : digits;
}

const Decimal::Coefficient& zero() {
  static const Decimal::Coefficient value;
  return value;
}

}  // namespace

Decimal::Decimal(Coefficient coefficient, int32_t exponent)
    : coefficient_(std::make_shared<const Coefficient>(std::move(coefficient))), exponent_(exponent) {}

Decimal Decimal::FromInt64(int64_t value) { return Decimal(Coefficient(value), 0); }

const Decimal::Coefficient& Decimal::coefficient() const { return coefficient_ ? *coefficient_ : zero(); }

Result<Decimal> Decimal::Parse(std::string_view text) {
  auto fail = [&] {
    return std::pair{Decimal{}, Error::Message(fmt::format("can't convert {} to decimal", text))};
  };
  std::string_view rest = text;
  bool negative = false;
  if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  std::string digits;
  int64_t exponent = 0;
  bool seenPoint = false;
  bool seenDigit = false;
  while (!rest.empty() &&
         (std::isdigit(static_cast<unsigned char>(rest.front())) || (rest.front() == '.' && !seenPoint))) {
    if (rest.front() == '.') {
      seenPoint = true;
    } else {
      digits.push_back(rest.front());
      seenDigit = true;
      if (seenPoint) --exponent;
    }
    rest.remove_prefix(1);
  }
  if (!seenDigit) return fail();
  if (!rest.empty()) {
    if (rest.front() != 'e' && rest.front() != 'E') return fail();
    rest.remove_prefix(1);
    bool expNegative = false;
    if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) {
      expNegative = rest.front() == '-';
      rest.remove_prefix(1);
    }
    if (rest.empty() || rest.size() > 10) return fail();
    int64_t value = 0;
    for (char c : rest) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return fail();
      value = value * 10 + (c - '0');
    }
    exponent += expNegative ? -value : value;
  }
  if (exponent < std::numeric_limits<int32_t>::min() || exponent > std::numeric_limits<int32_t>::max()) {
    return fail();
  }
  // A leading zero would make the big-integer parser read the digits as octal.
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
  Integer coefficient(digits);
  if (negative) coefficient = -coefficient;
  return {Decimal(Decimal::Coefficient(std::move(coefficient)), static_cast<int32_t>(exponent)), {}};
}

std::string Decimal::StringFixed(int32_t places) const {
  if (IsZero()) return withPoint(0, places);
  int64_t target = -static_cast<int64_t>(places);
  // Every digit lies more than one place below the last one kept: the value rounds to zero.
  if (target - 1 - exponent_ > static_cast<int64_t>(Digits())) return withPoint(0, places);
  if (exponent_ >= target) {
    Integer scaled = coefficient().value * pow10(static_cast<uint64_t>(exponent_ - target));
    return withPoint(scaled, places);
  }
  // Cut toward zero to one digit more than wanted; that digit decides the rounding.
  Integer cut = coefficient().value / pow10(static_cast<uint64_t>(target - 1 - exponent_));
  Integer lastDigit = (cut < 0 ? Integer(-cut) : cut) % 10;
  Integer rounded = cut / 10;
  if (lastDigit >= 5) rounded += (cut < 0 ? -1 : 1);
  return withPoint(rounded, places);
}

std::string Decimal::String() const {
  if (IsZero()) return "0";
  if (exponent_ >= 0) return withPoint(coefficient().value * pow10(static_cast<uint64_t>(exponent_)), 0);
  std::string text = withPoint(coefficient().value, -static_cast<int64_t>(exponent_));
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') text.pop_back();
  if (text == "-0") text = "0";
  return text;
}

bool Decimal::IsZero() const { return coefficient().value == 0; }

bool Decimal::HasBoundedText() const {
  if (IsZero()) return true;
  if (exponent_ > kExponentLimit) return false;
  return exponent_ >= -kExponentLimit || exponent_ >= -kExponentLimit - static_cast<int64_t>(Digits());
}

std::size_t Decimal::Digits() const {
  return (coefficient().value < 0 ? Integer(-coefficient().value) : coefficient().value).str().size();
}

bool Decimal::Equal(const Decimal& other) const {
  if (exponent_ == other.exponent_) return coefficient().value == other.coefficient().value;
  const Decimal& high = exponent_ > other.exponent_ ? *this : other;
  const Decimal& low = exponent_ > other.exponent_ ? other : *this;
  auto gap = static_cast<uint64_t>(static_cast<int64_t>(high.exponent_) - low.exponent_);
  // A non-zero value scaled by 10^gap has more digits than `low` has: only zeros are then
  // equal, and no power of ten as long as the gap is built.
  if (gap >= low.Digits()) return high.coefficient().value == 0 && low.coefficient().value == 0;
  return high.coefficient().value * pow10(gap) == low.coefficient().value;
}

namespace {

int signOf(const Decimal::Coefficient::Integer& value) { return value > 0 ? 1 : (value < 0 ? -1 : 0); }

}  // namespace

int Decimal::Compare(const Decimal& other) const {
  const int sign = signOf(coefficient().value), otherSign = signOf(other.coefficient().value);
  if (sign != otherSign || sign == 0) return sign < otherSign ? -1 : (sign > otherSign ? 1 : 0);
  // Same sign, both non-zero: the position of the leading digit orders the magnitudes first, so
  // that no power of ten is built beyond the digits the values have.
  const int64_t lead = static_cast<int64_t>(Digits()) + exponent_;
  const int64_t otherLead = static_cast<int64_t>(other.Digits()) + other.exponent_;
  int magnitude = 0;
  if (lead != otherLead) {
    magnitude = lead < otherLead ? -1 : 1;
  } else {
    // Equal leads: the exponents differ by no more than the digits do.
    const int64_t low = std::min<int64_t>(exponent_, other.exponent_);
    const Integer a = abs(coefficient().value) * pow10(static_cast<uint64_t>(exponent_ - low));
    const Integer b = abs(other.coefficient().value) * pow10(static_cast<uint64_t>(other.exponent_ - low));
    magnitude = a < b ? -1 : (a > b ? 1 : 0);
  }
  return sign * magnitude;
}

Result<Decimal> Decimal::Add(const Decimal& other) const {
  const int64_t low = std::min<int64_t>(exponent_, other.exponent_);
  const int64_t gap = std::max<int64_t>(exponent_, other.exponent_) - low;
  if (gap > kExponentLimit) {
    // A zero far away changes nothing; two values that far apart have no exact sum worth building.
    if (IsZero()) return {other, {}};
    if (other.IsZero()) return {*this, {}};
    return {Decimal(), Error::Message("decimal exponents too far apart to add exactly")};
  }
  Integer sum = coefficient().value * pow10(static_cast<uint64_t>(exponent_ - low)) +
                other.coefficient().value * pow10(static_cast<uint64_t>(other.exponent_ - low));
  return {Decimal(Coefficient(std::move(sum)), static_cast<int32_t>(low)), {}};
}

Result<Decimal> Decimal::Sub(const Decimal& other) const { return Add(other.Negated()); }

Decimal Decimal::Negated() const { return Decimal(Coefficient(Integer(-coefficient().value)), exponent_); }

}  // namespace orvik::mongos
