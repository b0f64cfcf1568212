/*
 * Converts BSON values to floats, local times and decimals, turns decimals back into Decimal128,
 * and words the errors when that fails. Each decoder goes by the type under the iterator, which
 * the caller must have placed on a value, and writes its target only on success. Decimal128 values
 * cross as text in both directions: decoding parses the printed form, encoding prints two fraction
 * digits and lets libbson read them. Decoders fail through Error::Decode, the encoder through
 * Error::Message.
 */
#include "common/mongos/codec.hpp"

#include <fmt/format.h>

#include "common/mongos/decimal_coefficient.hpp"

namespace orvik::mongos {

namespace {

constexpr std::size_t kDecimal128Digits = 34;

// Counts from the first non-zero digit on, skipping sign and point; trailing zeros count. "-12.50"
// gives 4, "0.05" gives 1 and "0.00" gives 0.
std::size_t significantDigits(std::string_view text) {
  std::size_t digits = 0;
  bool leading = true;
  for (char c : text) {
    if (c < '0' || c > '9') continue;
    if (leading && c == '0') continue;
    leading = false;
    ++digits;
  }
  return digits;
}

std::string settableText(std::string_view codec) {
  return fmt::format("{} can only decode valid and settable decimal, but got invalid", codec);
}

}  // namespace

// The views point at string literals, so they stay valid after the call. A type without a case
// yields "invalid".
std::string_view BsonTypeName(bson_type_t type) {
  switch (type) {
    case BSON_TYPE_DOUBLE: return "double";
    case BSON_TYPE_UTF8: return "string";
    case BSON_TYPE_DOCUMENT: return "embedded document";
    case BSON_TYPE_ARRAY: return "array";
    case BSON_TYPE_BINARY: return "binary";
    case BSON_TYPE_UNDEFINED: return "undefined";
    case BSON_TYPE_OID: return "objectID";
    case BSON_TYPE_BOOL: return "boolean";
    case BSON_TYPE_DATE_TIME: return "UTC datetime";
    case BSON_TYPE_NULL: return "null";
    case BSON_TYPE_REGEX: return "regex";
    case BSON_TYPE_DBPOINTER: return "dbPointer";
    case BSON_TYPE_CODE: return "javascript";
    case BSON_TYPE_SYMBOL: return "symbol";
    case BSON_TYPE_CODEWSCOPE: return "code with scope";
    case BSON_TYPE_INT32: return "32-bit integer";
    case BSON_TYPE_TIMESTAMP: return "timestamp";
    case BSON_TYPE_INT64: return "64-bit integer";
    case BSON_TYPE_DECIMAL128: return "128-bit decimal";
    case BSON_TYPE_MINKEY: return "min key";
    case BSON_TYPE_MAXKEY: return "max key";
    default: return "invalid";
  }
}

Error floatDecoder(const bson_iter_t* iter, double* out) {
  switch (bson_iter_type(iter)) {
    case BSON_TYPE_DOUBLE: *out = bson_iter_double(iter); return {};
    case BSON_TYPE_INT32: *out = static_cast<double>(bson_iter_int32(iter)); return {};
    // Beyond 2^53 a double can't hold every integer, so 9007199254740993 becomes 9007199254740992
    // without an error.
    case BSON_TYPE_INT64: *out = static_cast<double>(bson_iter_int64(iter)); return {};
    default: return detail::CannotDecode(bson_iter_type(iter), "a float32 or float64 type");
  }
}

Error floatDecoder(const bson_iter_t* iter, float* out) {
  double wide = 0;
  // Going through the double overload keeps the accepted types and the error text the same for
  // both widths.
  if (Error err = floatDecoder(iter, &wide)) return err;
  *out = static_cast<float>(wide);
  return {};
}

Error localTimeDecoder(const bson_iter_t* iter, Time* out) {
  if (out == nullptr)
    return Error::Decode("TimeDecodeValue can only decode valid and settable time, but got invalid");
  // A BSON timestamp is a type of its own and is refused here like any other.
  if (bson_iter_type(iter) != BSON_TYPE_DATE_TIME) {
    return detail::CannotDecode(bson_iter_type(iter), "a time");
  }
  *out = Time::FromUnixMilli(bson_iter_date_time(iter)).InLocalZone();
  return {};
}

Error decimalDecoder(const bson_iter_t* iter, Decimal* out) {
  if (out == nullptr) return Error::Decode(settableText("DecimalDecodeValue"));
  switch (bson_iter_type(iter)) {
    case BSON_TYPE_INT32: *out = Decimal::FromInt64(bson_iter_int32(iter)); return {};
    case BSON_TYPE_INT64: *out = Decimal::FromInt64(bson_iter_int64(iter)); return {};
    case BSON_TYPE_DECIMAL128: break;
    // Doubles land here too: they are refused, not converted.
    default:
      return Error::Decode(fmt::format("positioned on {}, but attempted to read decimal128",
                                       BsonTypeName(bson_iter_type(iter))));
  }
  bson_decimal128_t d128;
  bson_iter_decimal128(iter, &d128);
  char text[BSON_DECIMAL128_STRING];
  bson_decimal128_to_string(&d128, text);
  // Parse keeps the exponent, so "1.2E+7" becomes 12 with exponent 6. "NaN" and "Infinity" hold no
  // leading digits and fail here.
  auto [value, err] = Decimal::Parse(text);
  if (err) return Error::Decode(err.message());
  *out = std::move(value);
  return {};
}

// Test the error first: a failing return still carries a d128.
Result<bson_decimal128_t> decimalEncoder(const Decimal* value) {
  bson_decimal128_t d128{};
  if (value == nullptr) return {d128, Error::Message(settableText("DecimalEncodeValue"))};
  // Far too many integer digits for 34 significant ones, told without printing a number as
  // long as its exponent. Zero has no digits to lose, whatever its exponent.
  if (value->exponent() > Decimal::kExponentLimit && value->coefficient().value != 0) {
    return {d128, Error::Message(fmt::format("cannot parse \"{}E+{}\" as a decimal128",
                                             value->coefficient().str(), value->exponent()))};
  }
  // Rounding happens here, before the digits are counted: 1.005 becomes "1.01".
  std::string text = value->StringFixed(2);
  // The two fraction digits count as well, so 32 integer digits fit and 33 make 35 and fail. The
  // count runs first, so libbson never sees a longer number.
  if (significantDigits(text) > kDecimal128Digits || !bson_decimal128_from_string(text.c_str(), &d128)) {
    return {d128, Error::Message(fmt::format("cannot parse \"{}\" as a decimal128", text))};
  }
  return {d128, {}};
}

namespace detail {

Error CannotDecode(bson_type_t type, std::string_view into) {
  return Error::Decode(fmt::format("cannot decode {} into {}", BsonTypeName(type), into));
}
Error OverflowsInt64(uint64_t value) { return Error::Message(fmt::format("{} overflows int64", value)); }
Error OverflowsUnsigned(int64_t value) {
  return Error::Decode(fmt::format("{} overflows an unsigned integer field", value));
}
Error OverflowsBits(int64_t value, std::size_t bits) {
  return Error::Decode(fmt::format("{} overflows a {}-bit integer field", value, bits));
}
Error NotATime(std::string_view name) {
  return Error::Message(fmt::format("field {} is not a point in time", name));
}

}  // namespace detail

}  // namespace orvik::mongos
