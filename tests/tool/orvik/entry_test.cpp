// The entry's store set-up step: a failed start-up is logged once more in the entry's words
// and returned unchanged.
#include "tool/orvik/entry.hpp"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/log/log.hpp"

namespace orvik {
namespace {

TEST(InitMongoDBStep, LogsTheFailureLastAndReturnsIt) {
  ::setenv("ORVIK_USER_STORE_URL", "not a connection string", 1);
  std::vector<std::string> lines;
  auto previous = log::BaseLog().SetSink([&](std::string_view line) { lines.emplace_back(line); });
  model::InitFailure failure = initMongoDB();
  log::BaseLog().SetSink(previous);
  ::unsetenv("ORVIK_USER_STORE_URL");

  ASSERT_TRUE(failure);
  EXPECT_FALSE(failure.indexStop);
  const std::string err = "{\"err\": \"" + failure.err.Text() + "\"";
  const std::vector<std::string> messages = {"db connect parse err", "mgoDB connect err", "InitMongoDB err"};
  ASSERT_EQ(lines.size(), messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(messages[i]);
    EXPECT_NE(lines[i].find("\tERROR\t"), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find("\t" + messages[i] + "\t" + err), std::string::npos) << lines[i];
  }
  EXPECT_NE(lines[2].find("\torvik/entry.cpp:"), std::string::npos) << "the entry's own line: " << lines[2];
  EXPECT_NE(lines[2].find("\tInitMongoDB err\t" + err + "}\n"), std::string::npos)
      << "the error its only field";
}

}  // namespace
}  // namespace orvik
