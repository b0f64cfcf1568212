// Points in time: BSON datetimes, their RFC 3339 text and the local zone's offsets.
#include "common/mongos/timeval.hpp"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace orvik::mongos {
namespace {

TEST(TimeText, EveryBsonDatetimeRoundTrips) {
  for (int64_t millis : {INT64_MIN, INT64_MIN + 1, int64_t{-1}, int64_t{0}, int64_t{999}, INT64_MAX}) {
    SCOPED_TRACE(millis);
    EXPECT_EQ(Time::FromUnixMilli(millis).UnixMilli(), millis);
  }
}

TEST(TimeText, WritesRfc3339WithTrimmedFractionAndOffset) {
  Time t = Time::FromUnixMilli(1704067200500);
  EXPECT_EQ(t.RFC3339Nano(), "2024-01-01T00:00:00.5Z");
  t.offset = 8 * 3600;
  EXPECT_EQ(t.RFC3339Nano(), "2024-01-01T08:00:00.5+08:00");
  t.offset = -(5 * 3600 + 30 * 60);
  t.nanos = 123456789;
  EXPECT_EQ(t.RFC3339Nano(), "2023-12-31T18:30:00.123456789-05:30");
  EXPECT_EQ(Time{}.RFC3339Nano(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(Time::FromUnixMilli(-1).UnixMilli(), -1);
}

int32_t libcOffset(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  localtime_r(&t, &local);
  return static_cast<int32_t>(local.tm_gmtoff);
}

// The cached offsets agree with the C library's minute by minute across changes of offset,
// including the non-hour ones of historic local mean time and half-hour zones.
TEST(LocalOffset, AgreesWithTheCLibraryAcrossTransitions) {
  const char* saved = std::getenv("TZ");
  const std::string restore = saved != nullptr ? saved : "";
  struct Case {
    const char* zone;
    int64_t around;  // an instant near a change of offset
  };
  const std::vector<Case> cases = {
      {"America/New_York", 1710054000},  // 2024-03-10 07:00Z, into daylight time
      {"America/New_York", 1730613600},  // 2024-11-03 06:00Z, out of it
      {"Asia/Shanghai", -2177481943},    // 1901, local mean time +08:05:43 to +08:00
      {"Asia/Kolkata", 0},
      {"Australia/Lord_Howe", 1712415600},  // a half-hour daylight shift
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    ::setenv("TZ", c.zone, 1);
    ::tzset();
    for (int64_t t = c.around - 3 * 3600; t <= c.around + 3 * 3600; t += 60) {
      ASSERT_EQ(LocalOffsetAt(t), libcOffset(t)) << t;
    }
  }
  if (saved != nullptr)
    ::setenv("TZ", restore.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

TEST(StartOfDay, FindsTheDaysFirstInstantInTheNamedZone) {
  const struct {
    const char* zone;
    int64_t at;      // seconds since the epoch
    int64_t start;   // the day's first instant, seconds since the epoch
    int32_t offset;  // the zone's offset then
  } cases[] = {
      // 2024-01-01T15:30Z is 23:30 in Shanghai: the day began at 2023-12-31T16:00Z.
      {"Asia/Shanghai", 1704123000, 1704038400, 28800},
      // 2024-01-01T16:30Z is 00:30 of the next day there.
      {"Asia/Shanghai", 1704126600, 1704124800, 28800},
      {"UTC", 1704126600, 1704067200, 0},
      // New York changes its clocks at 02:00 on 2024-03-10: that day began at 00:00 EST...
      {"America/New_York", 1710086400, 1710046800, -18000},
      // ...and the next at 00:00 EDT.
      {"America/New_York", 1710172800, 1710129600, -14400},
      // São Paulo went from 00:00 straight to 01:00 on 2018-11-04: the day began at 01:00 -02.
      {"America/Sao_Paulo", 1541347200, 1541300400, -7200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.at));
    auto [start, err] = StartOfDay(Time{c.at, 123, 0}, c.zone);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(start.seconds, c.start);
    EXPECT_EQ(start.nanos, 0);
    EXPECT_EQ(start.offset, c.offset);
  }
}

TEST(StartOfDay, RefusesWhatIsNoZoneAndLeavesTheProcessZoneAlone) {
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  for (const char* zone : {"Mars/Olympus", "../../etc/passwd", "/etc/localtime", "", "Asia/../UTC"}) {
    SCOPED_TRACE(zone);
    EXPECT_EQ(StartOfDay(Time{0, 0, 0}, zone).second.Text(),
              std::string("unknown time zone \"") + zone + "\"");
  }
  ASSERT_FALSE(StartOfDay(Time{0, 0, 0}, "Asia/Shanghai").second);
  EXPECT_STREQ(std::getenv("TZ"), "Europe/Berlin");
  EXPECT_EQ(LocalOffsetAt(1704067200), 3600) << "Berlin's winter offset, not Shanghai's";
  ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace orvik::mongos
