// Arbitrary text as a decimal: parsing, both text forms and the two-place Decimal128 encoder.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/mongos/codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto [value, err] = orvik::mongos::Decimal::Parse(text);
  if (err) return 0;
  // Text forms are as long as the value; only a bounded one is worth building.
  if (value.HasBoundedText()) {
    (void)value.String();
    (void)value.StringFixed(2);
  }
  (void)orvik::mongos::decimalEncoder(value);
  (void)value.Equal(orvik::mongos::Decimal::FromInt64(1));
  return 0;
}
