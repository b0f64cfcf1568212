// Where a run's metrics go: the gateway's address as an operator writes it, and the file the
// text-file collector reads.
#include "tool/orvik/metrics/outputs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvik::metrics {
namespace {

TEST(ParsePushUrl, SplitsWhatTheClientLibraryJoins) {
  struct Case {
    std::string url;
    std::string host, port, user, password;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:9091", "http://127.0.0.1", "9091"},
      {"http://gateway:9091/", "http://gateway", "9091"},
      {"https://gateway", "https://gateway", "443"},
      {"http://gateway", "http://gateway", "80"},
      // A gateway served under a route prefix: the job's path follows it.
      {"http://gateway:9091/push//", "http://gateway", "9091/push"},
      {"https://ops:p%40ss:word@gateway:443", "https://gateway", "443", "ops", "p%40ss:word"},
      {"http://[::1]:9091", "http://[::1]", "9091"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const ParsedPushUrl parsed = ParsePushUrl(c.url);
    EXPECT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.target.host, c.host);
    EXPECT_EQ(parsed.target.port, c.port);
    EXPECT_EQ(parsed.target.user, c.user);
    EXPECT_EQ(parsed.target.password, c.password);
  }
}

TEST(ParsePushUrl, RefusesWhatItCannotReachWithoutRepeatingIt) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"gateway:9091", "it is not a URL: give it as http://host:port"},
      {"ftp://u:secret@gateway:21", "its scheme is not http or https"},
      {"http://:9091", "it names no host"},
      {"http://gateway:90x1", "its port is not a number"},
      {"http://gateway:", "its port is not a number"},
      {"http://[::1:9091", "its IPv6 address has no closing ]"},
      {"http://gateway:9091/?x=1", "it holds a query or a fragment"},
  };
  for (const auto& [url, error] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(ParsePushUrl(url).error, error);
  }
}

class MetricsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("orvik-metrics-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::filesystem::path folder_;
};

TEST_F(MetricsFile, IsReplacedWholeAndReadableByOthers) {
  const std::string path = folder_ / "orvik.prom";
  EXPECT_EQ(UnwritableFolder(path), "");
  ASSERT_EQ(WriteAtomically(path, "a 1\n"), "");
  ASSERT_EQ(WriteAtomically(path, "a 2\nb 3\n"), "");
  EXPECT_EQ(read(path), "a 2\nb 3\n");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  // The probe and the parts written are gone.
  EXPECT_EQ(
      std::distance(std::filesystem::directory_iterator(folder_), std::filesystem::directory_iterator()), 1);
}

TEST_F(MetricsFile, AFailedWriteLeavesTheOldFileAndNothingElse) {
  const std::string path = folder_ / "orvik.prom";
  ASSERT_EQ(WriteAtomically(path, "a 1\n"), "");
  // A folder where the file should be: the rename fails.
  const std::string blocked = folder_ / "blocked.prom";
  std::filesystem::create_directories(std::filesystem::path(blocked) / "inside");
  EXPECT_NE(WriteAtomically(blocked, "a 2\n"), "");
  EXPECT_EQ(read(path), "a 1\n");
  EXPECT_EQ(
      std::distance(std::filesystem::directory_iterator(folder_), std::filesystem::directory_iterator()), 2);
  EXPECT_EQ(WriteAtomically(folder_ / "gone" / "m.prom", "a 1\n").rfind("cannot write ", 0), 0u);
}

}  // namespace
}  // namespace orvik::metrics

namespace orvik::metrics {
namespace {

// A gateway's answer holds every group: only this job's group of this host, keyed by those two
// labels alone, gives the successes carried.
TEST(GroupLastSuccesses, ReadsThisHostsGroupAlone) {
  auto group = [](std::string labels, std::string samples) {
    return R"({"labels": )" + labels +
           R"(, "orvik_last_success_timestamp_seconds": {"type": "GAUGE", "metrics": [)" + samples + "]}}";
  };
  auto sample = [](std::string mode, std::string value) {
    return R"({"labels": {"job": "orvik", "mode": ")" + mode + R"("}, "value": ")" + value + R"("})";
  };
  const std::string answer =
      R"({"status": "success", "data": [)" +
      group(R"({"job": "orvik", "instance": "other"})", sample("copy", "9e9")) + ", " +
      group(R"({"job": "orvik", "instance": "h", "env": "x"})", sample("copy", "8e9")) + ", " +
      group(R"({"job": "node", "instance": "h"})", sample("copy", "7e9")) + ", " +
      group(R"({"job": "orvik", "instance": "h"})", sample("resume", "1.7650000005e+09") + ", " +
                                                        sample("verify", "0") + ", " +
                                                        sample("copy", "garbage")) +
      "]}";
  const std::map<std::string, double> expected = {{"resume", 1765000000.5}};
  EXPECT_EQ(GroupLastSuccesses(answer, "orvik", "h"), expected);
  for (const std::string broken : {"", "{", "[]", R"({"data": 1})", R"({"data": [1, {"labels": 2}]})"})
    EXPECT_TRUE(GroupLastSuccesses(broken, "orvik", "h").empty()) << broken;
}

TEST(CarryLastSuccesses, KeepsTheLaterOfEachMode) {
  std::map<std::string, double> into = {{"copy", 20}, {"resume", 10}};
  CarryLastSuccesses(into, {{"copy", 15}, {"resume", 30}, {"verify", 5}});
  const std::map<std::string, double> expected = {{"copy", 20}, {"resume", 30}, {"verify", 5}};
  EXPECT_EQ(into, expected);
}

}  // namespace
}  // namespace orvik::metrics
