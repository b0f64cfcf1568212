// Option sets of the collection tool, merged as the driver merges a list of them.
#include "common/mongos/options.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace orvik::mongos {
namespace {

TEST(Options, LaterSetsOverrideFieldByField) {
  FindOptions merged = Merge(
      std::vector<FindOptions>{{.skip = 5, .limit = 100, .sort = D{{"a", 1}}}, {.skip = 10, .limit = 10}});
  EXPECT_EQ(merged.skip, 10);
  EXPECT_EQ(merged.limit, 10);
  ASSERT_TRUE(merged.sort);
  EXPECT_EQ((*merged.sort)[0].key, "a");
}

}  // namespace
}  // namespace orvik::mongos
