// The kinds' names, as logs and metric labels carry them, and as the guide lists them.
#include "common/mongos/error.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace orvik::mongos {
namespace {

// The guide is read from the source tree at run time, so a missing or unreadable file leaves an
// empty text and every row lookup fails.
TEST(KindName, NamesEveryKindOnceAsTheGuidesTableSpellsIt) {
  std::ifstream in(std::string(ORVIK_SOURCE_DIR) + "/docs/store-layer.md");
  std::stringstream guide;
  guide << in.rdbuf();
  std::set<std::string_view> seen;
  // The walk counts through the enumerators as integers, so it relies on ServerSelection being the
  // last: a kind placed after it would go unchecked.
  for (int k = static_cast<int>(Error::Kind::None); k <= static_cast<int>(Error::Kind::ServerSelection);
       ++k) {
    const auto kind = static_cast<Error::Kind>(k);
    const std::string_view name = KindName(kind);
    SCOPED_TRACE(name);
    EXPECT_NE(name, "Unknown");
    EXPECT_TRUE(seen.insert(name).second) << "named twice";
    if (kind != Error::Kind::None) {
      // The backticks and bars match a whole table cell, so a longer name containing this one does
      // not count.
      EXPECT_NE(guide.str().find("| `" + std::string(name) + "` |"), std::string::npos) << "the guide's row";
    }
  }
  EXPECT_EQ(KindName(Error(Error::Kind::DeadlineExceeded, "context deadline exceeded").kind()),
            "DeadlineExceeded");
}

}  // namespace
}  // namespace orvik::mongos
