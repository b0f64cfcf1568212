// The big-integer coefficient of Decimal, for code that builds or reads one.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include <boost/multiprecision/cpp_int.hpp>

#include "common/mongos/decimal.hpp"

namespace orvik::mongos {

class Decimal::Coefficient {
 public:
  using Integer = boost::multiprecision::cpp_int;

  Coefficient() = default;
  // Decimal digits, an optional sign first.
  explicit Coefficient(const char* digits) : value(digits) {}
  Coefficient(int64_t v) : value(v) {}
  Coefficient(Integer v) : value(std::move(v)) {}
  std::string str() const { return value.str(); }

  Integer value;
};

}  // namespace orvik::mongos
