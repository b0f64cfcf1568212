// A connection dropped in the middle of a page read ends the run with the read's error chain.
#include <string>

#include <gtest/gtest.h>

#include "tests/support/peer.hpp"
#include "tests/support/run.hpp"

namespace orvik::testing {
namespace {

TEST(DroppedRead, LogsTheReadChainAndExitsOne) {
  // The driver retries a read once after a network error, so both attempts are dropped.
  FaultPeer peer(R"([{"command": "find", "replies": ["hangup", "hangup"]}])");
  RunResult run =
      RunOrvik({{"ORVIK_USER_STORE_URL", peer.Url("users")}, {"ORVIK_STAT_STORE_URL", peer.Url("stat")}});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "");
  auto lines = run.OutLines();
  // The four lines are init, the start of the read and two errors. No "begin skip" line appears,
  // because that one follows a page that was read.
  ASSERT_EQ(lines.size(), 4u) << run.out;
  EXPECT_EQ(lines[0], "init");
  EXPECT_EQ(lines[1], "begin FindTolmUserInfo: 130000");
  EXPECT_NE(lines[2].find("\tERROR\tmodel/userinfo.cpp:"), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find("\tmodel FindTolmUserInfo Find error\t{\"err\": "), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find("\tERROR\tservice/service.cpp:"), std::string::npos) << lines[3];
  EXPECT_NE(lines[3].find("\tSyncUserInfo FindTolmUserInfo\t{\"err\": "), std::string::npos) << lines[3];
  // The text after the last tab holds the error, so equal tails mean the service passed on the
  // model's error unchanged.
  EXPECT_EQ(lines[2].substr(lines[2].rfind('\t')), lines[3].substr(lines[3].rfind('\t'))) << "the same error";
  // Index set-up had finished before the read failed, and nothing was written after it.
  EXPECT_EQ(peer.Count("createIndexes"), 36);
  EXPECT_EQ(peer.Count("insert"), 0);
}

TEST(StopMessage, AServerMessageWithANewlineOrANulIsOneWholeLine) {
  FaultPeer users("[]");
  FaultPeer stats(
      R"([{"command": "createIndexes", "replies": [{"ok": 0, "code": 67, "codeName": "CannotCreateIndex",
                                                                 "errmsg": "bad\nindex\u0000the rest"}]}])");
  RunResult run =
      RunOrvik({{"ORVIK_USER_STORE_URL", users.Url("users")}, {"ORVIK_STAT_STORE_URL", stats.Url("stat")}});
  EXPECT_EQ(run.status, 2) << run.out;
  ASSERT_FALSE(run.err.empty());
  // The first newline is also the last byte, so the message takes one line. The text after the NUL
  // must survive, with both control characters written as \x escapes.
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  EXPECT_NE(run.err.find("(CannotCreateIndex) bad\\x0aindex\\x00the rest"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace orvik::testing
