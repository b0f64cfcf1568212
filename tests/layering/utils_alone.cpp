// The record-to-map conversion alone.
#include "common/utils/convertUtil.hpp"
#include "tests/layering/sample_record.hpp"

// Exits 0 only if the int32 count comes back as 2.0.
int main() {
  auto map = orvik::utils::Struct2Map(Sample{.Count = 2});
  return map && (*map)["count"] == 2.0 ? 0 : 1;
}
