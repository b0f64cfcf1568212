// Value codecs of the store layer: local-time and float decoding, two-place decimals.
#pragma once

#include <bson/bson.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "common/mongos/decimal.hpp"
#include "common/mongos/error.hpp"
#include "common/mongos/timeval.hpp"

namespace orvik::mongos {

// The name of a BSON type as decode errors print it ("double", "UTC datetime", ...).
std::string_view BsonTypeName(bson_type_t type);

// Double, int32 or int64 into a float; anything else fails with
// "cannot decode <type> into a float32 or float64 type".
Error floatDecoder(const bson_iter_t* iter, double* out);
Error floatDecoder(const bson_iter_t* iter, float* out);

// A UTC datetime, re-expressed in the local zone in force at the moment of decoding.
Error localTimeDecoder(const bson_iter_t* iter, Time* out);

// Int32/int64 (exponent 0) or Decimal128 (its exponent kept) into a decimal.
Error decimalDecoder(const bson_iter_t* iter, Decimal* out);

// A decimal as a Decimal128 with exactly two fraction digits, rounded half away from zero.
Result<bson_decimal128_t> decimalEncoder(const Decimal* value);
inline Result<bson_decimal128_t> decimalEncoder(const Decimal& value) { return decimalEncoder(&value); }

// The process-wide codec registry: the codecs the record codec uses for the field types they
// are bound to (times, decimals, floats), found by the field's type at compile time. Every
// other type keeps the default encoding.
struct CodecRegistry {
  static Error Decode(const bson_iter_t* iter, Time* out) { return localTimeDecoder(iter, out); }
  static Error Decode(const bson_iter_t* iter, Decimal* out) { return decimalDecoder(iter, out); }
  static Error Decode(const bson_iter_t* iter, double* out) { return floatDecoder(iter, out); }
  static Error Decode(const bson_iter_t* iter, float* out) { return floatDecoder(iter, out); }
  static Result<bson_decimal128_t> Encode(const Decimal* value) { return decimalEncoder(value); }
};

inline constexpr CodecRegistry Registry{};

// The failures of the record codec, made here so that its templates need no formatting library.
namespace detail {
// "cannot decode <type> into <into>"
Error CannotDecode(bson_type_t type, std::string_view into);
// "<value> overflows int64"
Error OverflowsInt64(uint64_t value);
// "<value> overflows an unsigned integer field"
Error OverflowsUnsigned(int64_t value);
// "<value> overflows a <bits>-bit integer field"
Error OverflowsBits(int64_t value, std::size_t bits);
// "field <name> is not a point in time"
Error NotATime(std::string_view name);
}  // namespace detail

}  // namespace orvik::mongos
