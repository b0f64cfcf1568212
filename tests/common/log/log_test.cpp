#include "common/log/log.hpp"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/mongos/error.hpp"

namespace orvik::log {
namespace {

// Keeps the lines the logger writes, and restores standard output afterwards.
class CapturedLog : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = BaseLog().SetSink([this](std::string_view line) { lines_.emplace_back(line); });
  }
  void TearDown() override { BaseLog().SetSink(previous_); }

  std::vector<std::string> lines_;

 private:
  Sink previous_;
};

const std::regex kTime(R"(^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})\t)");

// The line without its time, which every case checks by pattern only.
std::string afterTime(const std::string& line) {
  EXPECT_TRUE(std::regex_search(line, kTime)) << line;
  return line.substr(20);
}

TEST_F(CapturedLog, LinesHaveTheFixedLayout) {
  struct Case {
    std::string name;
    std::function<void()> write;
    std::string rest;  // everything after the time; %L stands for the line of the call
  };
  const mongos::Error quoted = mongos::Error::Message("bad \"name\"\nnext line\ttab \\ end");
  int line = 0;
  const std::vector<Case> cases = {
      {"no fields", [&] { line = __LINE__; Error("mgoDB connect err"); },
       "ERROR\tlog/log_test.cpp:%L\tmgoDB connect err\n"},
      {"several fields", [&] { line = __LINE__; Info("SyncUserInfo total:", {Any("total", int64_t{130000}), Any("name", "x")}); },
       "INFO\tlog/log_test.cpp:%L\tSyncUserInfo total:\t{\"total\": 130000, \"name\": \"x\"}\n"},
      {"escaped error, raw message", [&] { line = __LINE__; Error("say \"hi\"", {E(quoted)}); },
       "ERROR\tlog/log_test.cpp:%L\tsay \"hi\"\t{\"err\": \"bad \\\"name\\\"\\nnext line\\ttab \\\\ end\"}\n"},
      {"debug entry", [&] { line = __LINE__; Debug("details", {Any("n", 1.5)}); },
       "DEBUG\tlog/log_test.cpp:%L\tdetails\t{\"n\": 1.5}\n"},
      {"warn entry", [&] { line = __LINE__; Warn("careful"); },
       "WARN\tlog/log_test.cpp:%L\tcareful\n"},
      {"command error text",
       [&] { line = __LINE__; Error("x", {E(mongos::Error(mongos::Error::Kind::Command, "dup", 11000, "DuplicateKey"))}); },
       "ERROR\tlog/log_test.cpp:%L\tx\t{\"err\": \"(DuplicateKey) dup\"}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lines_.clear();
    c.write();
    ASSERT_EQ(lines_.size(), 1u);
    std::string expected = c.rest;
    expected.replace(expected.find("%L"), 2, std::to_string(line));
    EXPECT_EQ(afterTime(lines_[0]), expected);
  }
}

std::time_t asUtc(const std::string& line) {
  std::smatch m;
  EXPECT_TRUE(std::regex_search(line, m, kTime));
  std::tm tm{};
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
  std::string restore = saved != nullptr ? saved : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  Info("before");
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  Info("after");
  if (saved != nullptr) ::setenv("TZ", restore.c_str(), 1); else ::unsetenv("TZ");
  ::tzset();
  ASSERT_EQ(lines_.size(), 2u);
  // The same instant (give or take the seconds between the calls), shown eight hours apart.
  auto shift = asUtc(lines_[1]) - asUtc(lines_[0]);
  EXPECT_NEAR(static_cast<double>(shift), 8 * 3600, 2);
}

TEST_F(CapturedLog, DurationsAreTextsWithUnits) {
  using namespace std::chrono;
  using namespace std::chrono_literals;
  struct Case {
    Field field;
    std::string text;
  };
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

TEST(LevelNames, AreCapitals) {
  EXPECT_EQ(LevelName(Level::Debug), "DEBUG");
  EXPECT_EQ(LevelName(Level::Info), "INFO");
  EXPECT_EQ(LevelName(Level::Warn), "WARN");
  EXPECT_EQ(LevelName(Level::Error), "ERROR");
  EXPECT_EQ(LevelName(Level::Fatal), "FATAL");
}

TEST(FatalEntry, WritesThenEndsWithStatusOne) {
  EXPECT_EXIT(Fatal("the end", {Any("k", "v")}), ::testing::ExitedWithCode(1),
              "");
}

}  // namespace
}  // namespace orvik::log
