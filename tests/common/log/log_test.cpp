/*
 * Checks the logger's exact output by swapping its sink for one that stores lines in memory. The
 * cases cover the line layout, the time zone, duration texts, level filtering, JSON rendering of
 * field values and the exit after a fatal entry. BaseLog is shared by the whole process, so a test
 * that changes its sink or level must put it back. The fatal case runs in a child process and
 * needs no such cleanup.
 */
#include "common/log/log.hpp"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/mongos/error.hpp"

namespace orvik::log {
namespace {

// Keeps the lines the logger writes, and restores standard output afterwards.
class CapturedLog : public ::testing::Test {
 protected:
  void SetUp() override {
    // SetSink returns the sink it replaces, which is kept for TearDown. Each line is copied into a
    // string because a string_view does not own its text.
    previous_ = BaseLog().SetSink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  // The capturing sink holds a pointer to this fixture, so it must be removed before the fixture
  // is destroyed.
  void TearDown() override { BaseLog().SetSink(previous_); }

  std::vector<std::string> lines_;

 private:
  Sink previous_;
};

// The groups are year, month, day, hour, minute and second, in the order asUtc reads them.
const std::regex kTime(R"(^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})\t)");

// The line without its time, which every case checks by pattern only.
std::string afterTime(const std::string& line) {
  EXPECT_TRUE(std::regex_search(line, kTime)) << line;
  // The time takes 19 characters and its tab one more, so the rest starts at index 20.
  return line.substr(20);
}

TEST_F(CapturedLog, LinesHaveTheFixedLayout) {
  struct Case {
    std::string name;
    std::function<void()> write;
    std::string rest;  // everything after the time; %L stands for the line of the call, which
                       // sets `line` in the same statement
  };
  // Holds each character that needs escaping inside a JSON string. The "escaped error, raw
  // message" case shows that field values are escaped while the message text is written as given.
  const mongos::Error quoted = mongos::Error::Message("bad \"name\"\nnext line\ttab \\ end");
  // The expected text is "(DuplicateKey) dup": the code's name and the message appear, the number
  // 11000 does not.
  const mongos::Error duplicate(mongos::Error::Kind::Command, "dup", 11000, "DuplicateKey");
  // The lambdas capture this by reference, so it must outlive the cases. Assignment and log call
  // share one source line, which makes __LINE__ match the line the logger reports.
  int line = 0;
  const std::vector<Case> cases = {
      {"no fields", [&] { line = __LINE__, Error("mgoDB connect err"); },
       "ERROR\tlog/log_test.cpp:%L\tmgoDB connect err\n"},
      {"several fields",
       [&] {
         line = __LINE__, Info("SyncUserInfo total:", {Any("total", int64_t{130000}), Any("name", "x")});
       },
       "INFO\tlog/log_test.cpp:%L\tSyncUserInfo total:\t{\"total\": 130000, \"name\": \"x\"}\n"},
      {"escaped error, raw message", [&] { line = __LINE__, Error("say \"hi\"", {E(quoted)}); },
       "ERROR\tlog/log_test.cpp:%L\tsay \"hi\"\t{\"err\": \"bad \\\"name\\\"\\nnext line\\ttab \\\\ "
       "end\"}\n"},
      {"debug entry", [&] { line = __LINE__, Debug("details", {Any("n", 1.5)}); },
       "DEBUG\tlog/log_test.cpp:%L\tdetails\t{\"n\": 1.5}\n"},
      {"warn entry", [&] { line = __LINE__, Warn("careful"); }, "WARN\tlog/log_test.cpp:%L\tcareful\n"},
      {"command error text", [&] { line = __LINE__, Error("x", {E(duplicate)}); },
       "ERROR\tlog/log_test.cpp:%L\tx\t{\"err\": \"(DuplicateKey) dup\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lines_.clear();
    c.write();
    // Stops the test here if nothing was written, since lines_[0] is read below.
    ASSERT_EQ(lines_.size(), 1u);
    std::string expected = c.rest;
    // Must come after write(), which is what sets line for this case.
    expected.replace(expected.find("%L"), 2, std::to_string(line));
    EXPECT_EQ(afterTime(lines_[0]), expected);
  }
}

// Reads the printed clock time as if it were UTC, whatever TZ says, because timegm ignores the
// zone. Subtracting two results therefore exposes the difference in zone offset.
std::time_t asUtc(const std::string& line) {
  std::smatch m;
  EXPECT_TRUE(std::regex_search(line, m, kTime));
  std::tm tm{};
  // std::tm counts years from 1900 and months from zero, so 2024-01 becomes 124 and 0.
  tm.tm_year = std::stoi(m[1]) - 1900;
  tm.tm_mon = std::stoi(m[2]) - 1;
  tm.tm_mday = std::stoi(m[3]);
  tm.tm_hour = std::stoi(m[4]);
  tm.tm_min = std::stoi(m[5]);
  tm.tm_sec = std::stoi(m[6]);
  return timegm(&tm);
}

TEST_F(CapturedLog, TimesFollowTheZoneInForceAtEachEntry) {
  const char* saved = std::getenv("TZ");
  // Copied at once, because the setenv calls below may invalidate the pointer getenv returned.
  std::string restore = saved != nullptr ? saved : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  Info("before");
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  Info("after");
  // The zone is restored before any assertion, since a failing ASSERT leaves the test early and
  // would leak the changed zone into later tests. An unset TZ is unset again rather than left
  // empty.
  if (saved != nullptr)
    ::setenv("TZ", restore.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
  ASSERT_EQ(lines_.size(), 2u);
  // The same instant (give or take the seconds between the calls), shown eight hours apart.
  auto shift = asUtc(lines_[1]) - asUtc(lines_[0]);
  // An entry at 00:00:00 UTC prints as 08:00:00 in Shanghai, a shift of 28800 seconds. The
  // tolerance of 2 covers a clock tick between the two calls.
  EXPECT_NEAR(static_cast<double>(shift), 8 * 3600, 2);
}

TEST_F(CapturedLog, DurationsAreTextsWithUnits) {
  using namespace std::chrono;
  using namespace std::chrono_literals;
  struct Case {
    Field field;
    std::string text;
  };
  // Below a second the largest fitting unit is used, as in 250ms. From a second up, hours never
  // roll into days and zero minutes stay once hours appear: 26 hours, 3 seconds and 5 ms give
  // "26h0m3.005s". The minimum is a case of its own because its magnitude does not fit in a signed
  // 64-bit count.
  const std::vector<Case> cases = {
      {Any("d", 1500ms), "1.5s"},
      {Any("d", 250ms), "250ms"},
      {Any("d", milliseconds(0)), "0s"},
      {Any("d", 1ns), "1ns"},
      {Any("d", 999ns), "999ns"},
      {Any("d", 1100ns), "1.1\u00b5s"},
      {Any("d", microseconds(1)), "1\u00b5s"},
      {Any("d", 2ms + 500us), "2.5ms"},
      {Any("d", 59s + 999999999ns), "59.999999999s"},
      {Any("d", 60s), "1m0s"},
      {Any("d", 90min), "1h30m0s"},
      {Any("d", hours(26) + 3s + 5ms), "26h0m3.005s"},
      {Any("d", -1500ms), "-1.5s"},
      {Any("d", duration<double>(0.25)), "250ms"},
      {Any("d", nanoseconds::min()), "-2562047h47m16.854775808s"},
      {Any("d", nanoseconds::max()), "2562047h47m16.854775807s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    lines_.clear();
    Info("took", {c.field});
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0].substr(lines_[0].find("took\t")), "took\t{\"d\": \"" + c.text + "\"}\n");
  }
}

TEST_F(CapturedLog, ALevelFilterDropsTheEntriesBelowIt) {
  // The saved level must admit Info, because the last entry is expected to be heard once it is
  // back.
  const Level before = BaseLog().SetLevel(Level::Warn);
  Debug("quiet");
  Info("quiet too");
  Warn("heard");
  Error("heard too");
  // Restores the level and at the same time checks that SetLevel returns the one it replaces.
  EXPECT_EQ(BaseLog().SetLevel(before), Level::Warn);
  Info("heard again");
  ASSERT_EQ(lines_.size(), 3u);
  EXPECT_NE(lines_[0].find("\tWARN\t"), std::string::npos);
  EXPECT_NE(lines_[1].find("\tERROR\t"), std::string::npos);
  EXPECT_NE(lines_[2].find("\tINFO\t"), std::string::npos);
}

TEST(LevelNames, AreCapitals) {
  EXPECT_EQ(LevelName(Level::Debug), "DEBUG");
  EXPECT_EQ(LevelName(Level::Info), "INFO");
  EXPECT_EQ(LevelName(Level::Warn), "WARN");
  EXPECT_EQ(LevelName(Level::Error), "ERROR");
  EXPECT_EQ(LevelName(Level::Fatal), "FATAL");
}

// The statement runs in a child process, so the sink set there never reaches this one. Nor could a
// line number captured there be read here, which is why the pattern accepts any digits.
TEST(FatalEntry, WritesThenEndsWithStatusOne) {
  // The death test reads standard error only: the entry is sent there.
  EXPECT_EXIT(
      {
        BaseLog().SetSink(
            [](std::string_view line) { (void)!::write(STDERR_FILENO, line.data(), line.size()); });
        Fatal("the end", {Any("k", "v")});
      },
      ::testing::ExitedWithCode(1), "\tFATAL\tlog/log_test.cpp:[0-9]+\tthe end\t\\{\"k\": \"v\"\\}\n");
}

TEST_F(CapturedLog, AnyTakesListsMapsAndAbsentValuesNestedAsGiven) {
  struct Case {
    std::string name;
    Field field;
    std::string json;
  };
  const std::vector<int> none;
  const std::optional<int> absent;
  const int* nowhere = nullptr;
  const int seven = 7;
  // Absent values become null while empty lists stay []. A whole double keeps a decimal point, so
  // 2 prints as 2.0, and map keys come out in the map's own order.
  const std::vector<Case> cases = {
      {"list of numbers", Any("v", std::vector<int>{1, -2, 3}), "[1, -2, 3]"},
      {"empty list", Any("v", none), "[]"},
      {"list of texts", Any("v", std::vector<std::string>{"a", "b\"c"}), R"(["a", "b\"c"])"},
      {"map with text keys", Any("v", std::map<std::string, double>{{"b", 0.5}, {"a", 2}}),
       R"({"a": 2.0, "b": 0.5})"},
      {"nested",
       Any("v", std::map<std::string, std::vector<std::map<std::string, bool>>>{{"k", {{{"x", true}}, {}}}}),
       R"({"k": [{"x": true}, {}]})"},
      {"list of lists", Any("v", std::vector<std::vector<int64_t>>{{1}, {}, {INT64_MIN}}),
       "[[1], [], [-9223372036854775808]]"},
      {"list of durations", Any("v", std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1500)}),
       R"(["1.5s"])"},
      {"list of errors", Any("v", std::vector<mongos::Error>{mongos::Error::Message("boom")}), R"(["boom"])"},
      {"empty optional", Any("v", absent), "null"},
      {"optional", Any("v", std::optional<std::string>("x")), R"("x")"},
      {"null pointer", Any("v", nowhere), "null"},
      {"pointer", Any("v", &seven), "7"},
      {"list with absent values", Any("v", std::vector<std::optional<int>>{1, std::nullopt}), "[1, null]"},
      {"unsigned beyond int64", Any("v", std::vector<uint64_t>{UINT64_MAX}), "[18446744073709551615]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lines_.clear();
    // The second field shows that the object continues correctly after each kind of value.
    Info("m", {c.field, Any("after", 1)});
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0].substr(lines_[0].find("\tm\t") + 3), "{\"v\": " + c.json + ", \"after\": 1}\n");
  }
}

}  // namespace
}  // namespace orvik::log
