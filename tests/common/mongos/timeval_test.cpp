// Points in time: BSON datetimes, their RFC 3339 text and the local zone's offsets.
#include "common/mongos/timeval.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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
      // Havana's clocks went back from 01:00 to 00:00 on 2023-11-05: the day began at the first
      // midnight, still -04.
      {"America/Havana", 1699196400, 1699156800, -14400},
      // 2025-12-15 in Shanghai began at 2025-12-14T16:00Z.
      {"Asia/Shanghai", 1765771200, 1765728000, 28800},
      // Kiritimati, fourteen hours ahead: 2025-12-15 began at 2025-12-14T10:00Z.
      {"Pacific/Kiritimati", 1765771200, 1765706400, 50400},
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
  for (const char* zone :
       {"Mars/Olympus", "../../etc/passwd", "/etc/localtime", "", "Asia/../UTC", "leapseconds", "Factory",
        "right/Asia/Shanghai", "posix/Asia/Shanghai", "zone.tab"}) {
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

TEST(StartOfDay, OtherThreadsKeepTheProcessZoneWhileItRuns) {
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  std::atomic<bool> done{false};
  std::thread days([&] {
    for (int i = 0; i < 2000; ++i) (void)StartOfDay(Time{1704067200 + i * 3600, 0, 0}, "Asia/Shanghai");
    done = true;
  });
  int otherZone = 0;
  while (!done) otherZone += Time::FromUnixMilli(1704067200000).InLocalZone().offset != 3600 ? 1 : 0;
  days.join();
  EXPECT_EQ(otherZone, 0) << "a read of the process's zone saw another zone";
  ::unsetenv("TZ");
  ::tzset();
}

// The C library's own answer for the zone, which applies the zone file's closing rule: the
// date holding `t` and the first instant of that date (the earlier of two midnights, or the
// first time after a skipped one). Only while TZ names the zone.
struct CDay {
  std::string date;
  int64_t start;
};
CDay cLibraryDay(int64_t t) {
  const std::time_t at = static_cast<std::time_t>(t);
  std::tm local{};
  ::localtime_r(&at, &local);
  char date[16];
  std::strftime(date, sizeof date, "%F", &local);
  int64_t start = std::numeric_limits<int64_t>::max();
  for (int isdst : {0, 1, -1}) {
    std::tm midnight{};
    midnight.tm_year = local.tm_year, midnight.tm_mon = local.tm_mon, midnight.tm_mday = local.tm_mday;
    midnight.tm_isdst = isdst;
    const std::time_t candidate = std::mktime(&midnight);
    std::tm back{};
    ::localtime_r(&candidate, &back);
    char backDate[16];
    std::strftime(backDate, sizeof backDate, "%F", &back);
    if (std::string(backDate) == date) start = std::min<int64_t>(start, candidate);
  }
  return {date, start};
}

// Days agree with the C library's over a grid of zones and years, past 2037 (where the zone
// files list no more transitions and only their closing rule tells daylight saving time) up
// to 2100.
TEST(StartOfDay, AgreesWithTheCLibraryForEveryYearUpTo2100) {
  const char* zones[] = {"America/New_York", "Europe/Berlin",    "Australia/Sydney", "America/Santiago",
                         "Europe/Dublin",    "Asia/Gaza",        "America/Havana",   "Pacific/Auckland",
                         "Asia/Shanghai",    "America/Sao_Paulo"};
  int checked = 0;
  for (const char* zone : zones) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    for (int64_t year = 2020; year <= 2100; ++year) {
      // Every twelve days and a half of the year, at a time of day that moves across the grid.
      const int64_t newYear = (year - 1970) * 31556952;
      for (int64_t t = newYear; t < newYear + 31556952; t += 12 * 86400 + 43200 + 3600 * (year % 7)) {
        const CDay expected = cLibraryDay(t);
        auto [start, startErr] = StartOfDay(Time{t, 0, 0}, zone);
        auto [date, dateErr] = DayText(Time{t, 0, 0}, zone);
        ASSERT_FALSE(startErr || dateErr);
        ASSERT_EQ(date, expected.date) << zone << " at " << t;
        ASSERT_EQ(start.seconds, expected.start) << zone << " on " << expected.date;
        ++checked;
      }
    }
  }
  ::unsetenv("TZ");
  ::tzset();
  EXPECT_GT(checked, 20000);
}

TEST(StartOfDay, RefusesAnInstantOutsideTheYearsItGivesDaysFor) {
  const std::string outside = "lies outside 0001-01-02 to 9999-12-30";
  for (int64_t t : {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                    int64_t{-62135510401}, int64_t{253402214400}, int64_t{1000000000000}}) {
    SCOPED_TRACE(t);
    EXPECT_NE(StartOfDay(Time{t, 0, 0}, "UTC").second.Text().find(outside), std::string::npos);
    EXPECT_NE(PreviousDay(Time{t, 0, 0}, "Asia/Shanghai").second.Text().find(outside), std::string::npos);
    EXPECT_NE(DayText(Time{t, 0, 0}, "Pacific/Kiritimati").second.Text().find(outside), std::string::npos);
  }
  EXPECT_EQ(DayText(Time{253402214399, 0, 0}, "Pacific/Kiritimati").first, "9999-12-31");
  EXPECT_EQ(DayText(Time{-62135510400, 0, 0}, "Pacific/Honolulu").first, "0001-01-01");
  EXPECT_EQ(StartOfDay(Time{-62135510400, 0, 0}, "UTC").first.seconds, -62135510400);
}

TEST(PreviousDay, GivesYesterdaysFirstInstantAndDate) {
  const struct {
    const char* zone;
    int64_t at;
    int64_t previousStart;
    const char* today;
    const char* yesterday;
  } cases[] = {
      {"Asia/Shanghai", 1765771200, 1765641600, "2025-12-15", "2025-12-14"},
      // The day after Havana's fall-back: its day before had 25 hours.
      {"America/Havana", 1699261200, 1699156800, "2023-11-06", "2023-11-05"},
      // The day after São Paulo's skipped midnight: its day before began at 01:00.
      {"America/Sao_Paulo", 1541386800, 1541300400, "2018-11-05", "2018-11-04"},
      // Kiritimati left out 1994-12-31: the day before 1995-01-01 is 1994-12-30.
      {"Pacific/Kiritimati", 788868000, 788781600, "1995-01-01", "1994-12-30"},
      {"UTC", 0, -86400, "1970-01-01", "1969-12-31"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.today);
    auto [today, textErr] = DayText(Time{c.at, 0, 0}, c.zone);
    ASSERT_FALSE(textErr);
    EXPECT_EQ(today, c.today);
    auto [previous, err] = PreviousDay(Time{c.at, 0, 0}, c.zone);
    ASSERT_FALSE(err);
    EXPECT_EQ(previous.seconds, c.previousStart);
    EXPECT_EQ(DayText(previous, c.zone).first, c.yesterday);
  }
  EXPECT_EQ(PreviousDay(Time{0, 0, 0}, "leapseconds").second.Text(), "unknown time zone \"leapseconds\"");
  EXPECT_EQ(DayText(Time{0, 0, 0}, "Mars/Olympus").second.Text(), "unknown time zone \"Mars/Olympus\"");
}

}  // namespace
}  // namespace orvik::mongos
