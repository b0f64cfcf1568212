// Whole runs of the orvik binary: start-up order, failure chains and exit statuses.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <map>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/ports.hpp"
#include "tests/support/run.hpp"
#include "tests/support/store.hpp"

namespace orvik::testing {
namespace {

// The connection string of a new user database that has its user collection, with one account
// below the starting position: a store with nothing to copy that the job does not warn about.
std::string usersWithNothingToCopy() {
  const std::string database = UniqueDbName("users");
  RawStore(database).Insert("user", {mongos::Bson::FromJson(R"({"_id": 1})")});
  return StoreUrl(database);
}

// A loopback listener that only counts who tried to connect.
class Listener {
 public:
  Listener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
  }
  ~Listener() { ::close(fd_); }
  int port() const { return port_; }
  int Accepted() {
    int n = 0;
    for (int c; (c = ::accept(fd_, nullptr, nullptr)) >= 0; ++n) ::close(c);
    return n;
  }

 private:
  int fd_;
  int port_;
};

// The message and the err field of an error line, or empty texts for another line.
std::pair<std::string, std::string> errorLine(const std::string& line) {
  static const std::regex pattern(
      R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\tERROR\t[^\t]+\t([^\t]+)\t\{"err": (".*")\}$)");
  std::smatch m;
  if (!std::regex_match(line, m, pattern)) return {};
  return {m[1], m[2]};
}

struct ChainCase {
  std::string name;
  std::string userUrl;
  std::string statUrl;
  std::string firstMessage;
  std::string store;  // named by the job's own connect-error line
};

TEST(StartupFailure, LogsTheChainInnermostFirstAndExitsOne) {
  Listener statStore;
  const std::string statNeverTried =
      "mongodb://carol:topsecret@127.0.0.1:" + std::to_string(statStore.port()) + "/stat";
  const std::string closed =
      "mongodb://bob:hunter2@127.0.0.1:" + std::to_string(ClosedLoopbackPort()) + "/stat";
  const std::vector<ChainCase> cases = {
      {"unparsable user store", "mongodb://bob:hunter2@127.0.0.1:27017,/users?replicaSet=", statNeverTried,
       "db connect parse err", "user"},
      {"unreachable user store", closed, statNeverTried, "[warn] ping mongo db err", "user"},
      {"unreachable statistics store", usersWithNothingToCopy(), closed, "[warn] ping mongo db err", "stat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult run = RunOrvik({{"ORVIK_USER_STORE_URL", c.userUrl}, {"ORVIK_STAT_STORE_URL", c.statUrl}});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    auto lines = run.OutLines();
    ASSERT_EQ(lines.size(), 3u) << run.out;
    const std::vector<std::string> messages = {c.firstMessage, "mgoDB connect err", "InitMongoDB err"};
    const std::string err = errorLine(lines[0]).second;
    EXPECT_FALSE(err.empty());
    for (std::size_t i = 0; i < 3; ++i) {
      auto [message, field] = errorLine(lines[i]);
      EXPECT_EQ(message, messages[i]) << lines[i];
      EXPECT_EQ(field, i == 1 ? err + ", \"store\": \"" + c.store + "\"" : err) << lines[i];
    }
    for (const char* secret : {"hunter2", "topsecret"}) {
      EXPECT_EQ(run.out.find(secret), std::string::npos);
      EXPECT_EQ(run.err.find(secret), std::string::npos);
    }
    EXPECT_LT(run.seconds, 10.0);
  }
  EXPECT_EQ(statStore.Accepted(), 0) << "the statistics store was contacted";
}

// Seconds between the time written at the start of a log line, read as UTC, and now.
double shiftFromUtcNow(const std::string& line) {
  std::tm tm{};
  EXPECT_NE(strptime(line.c_str(), "%Y-%m-%d %H:%M:%S", &tm), nullptr) << line;
  return std::difftime(timegm(&tm), std::time(nullptr));
}

TEST(StartupSuccess, LogsInShanghaiTimeAfterInitOrInUtcWithoutZoneData) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    double shift;
  };
  const std::vector<Case> cases = {
      {"zone data present", {}, 8 * 3600},
      {"no zone data", {{"TZDIR", "/nonexistent-zone-data"}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> env = c.env;
    env["ORVIK_USER_STORE_URL"] = StoreUrl(UniqueDbName("users"));
    env["ORVIK_STAT_STORE_URL"] = StoreUrl(UniqueDbName("stat"));
    RunResult run = RunOrvik(env);
    EXPECT_EQ(run.status, 0) << run.out;
    auto lines = run.OutLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("SyncUserInfo total:"), std::string::npos) << lines.back();
    EXPECT_NEAR(shiftFromUtcNow(lines.back()), c.shift, 60);
  }
}

TEST(StartupSuccess, PrintsInitBeforeTheCopyLoopAndExitsZero) {
  RunResult run = RunOrvik({{"ORVIK_USER_STORE_URL", usersWithNothingToCopy()},
                            {"ORVIK_STAT_STORE_URL", StoreUrl(UniqueDbName("stat"))}});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(run.err, "");
  auto lines = run.OutLines();
  ASSERT_GE(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[0], "init");
  EXPECT_EQ(lines[1], "begin FindTolmUserInfo: 130000");
}

}  // namespace
}  // namespace orvik::testing
