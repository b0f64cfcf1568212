// The list-target test: which targets the list operations take, known from their types.
#include "common/mongos/targets.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace orvik::mongos {
namespace {

TEST(ValidSlice, KnowsTheTargetsForm) {
  std::vector<int> list;
  int one = 0;
  std::vector<int>* none = nullptr;
  EXPECT_FALSE(validSlice(&list));
  EXPECT_EQ(validSlice(list).Text(), "interface must be a  Ptr");
  EXPECT_EQ(validSlice(none).Text(), "interface must be a  Ptr");
  EXPECT_EQ(validSlice(nullptr).Text(), "interface must be a  Ptr");
  EXPECT_EQ(validSlice(&one).Text(), "interface must be a  slice");
}

}  // namespace
}  // namespace orvik::mongos
