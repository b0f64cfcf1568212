// A point in time with the zone offset it is expressed in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/mongos/error.hpp"

namespace orvik::mongos {

struct Time {
  // Seconds of 0001-01-01T00:00:00Z since the Unix epoch: the zero point in time.
  static constexpr int64_t kZeroSeconds = -62135596800;

  int64_t seconds = kZeroSeconds;  // since the Unix epoch, UTC
  int32_t nanos = 0;               // 0..999999999
  int32_t offset = 0;              // seconds east of UTC of the zone the time is expressed in

  // The process clock, expressed in the process-wide local zone in force now.
  static Time Now();
  // The instant of a BSON datetime, expressed in UTC.
  static Time FromUnixMilli(int64_t millis);
  // The same instant expressed in the local zone in force now.
  Time InLocalZone() const;

  // Milliseconds since the Unix epoch, finer parts dropped (a BSON datetime).
  int64_t UnixMilli() const;
  bool IsZero() const { return seconds == kZeroSeconds && nanos == 0; }
  bool SameInstant(const Time& other) const { return seconds == other.seconds && nanos == other.nanos; }
  bool operator==(const Time&) const = default;

  // RFC 3339 with up to nine fraction digits (trailing zeros dropped) and offset or "Z";
  // empty when the year lies outside 0..9999.
  std::string RFC3339Nano() const;
};

// The offset east of UTC of the process-wide local zone at an instant.
int32_t LocalOffsetAt(int64_t unixSeconds);

// The instant at which the calendar day holding `t` began in the named IANA zone ("Asia/Shanghai",
// "UTC"), expressed in that zone: 00:00, the first time of the day when a clock change skips
// midnight, or the earlier midnight when the clocks go back over it. Zones come from the system's
// time-zone data through Abseil's time-zone library, whose rules hold past the zone file's last
// listed transition; the process's own zone is never touched. A name that is no zone
// ("leapseconds", "right/Asia/Shanghai", a path) fails with "unknown time zone \"<name>\"", and
// an instant outside 0001-01-02 to 9999-12-30 (UTC) with an error saying so.
Result<Time> StartOfDay(const Time& t, std::string_view zone);
// The first instant of the day before the one holding `t` in the zone, for "yesterday's
// report": a day the zone left out is passed over. Errors as StartOfDay.
Result<Time> PreviousDay(const Time& t, std::string_view zone);
// The calendar date of the day holding `t` in the zone, as "2026-12-15". Errors as StartOfDay.
Result<std::string> DayText(const Time& t, std::string_view zone);

}  // namespace orvik::mongos
