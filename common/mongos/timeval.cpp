#include "common/mongos/timeval.hpp"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>
#include <string>

#include <absl/time/civil_time.h>
#include <absl/time/time.h>
#include <fmt/format.h>

namespace orvik::mongos {

namespace {

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 to a civil date (proleptic Gregorian), valid for every int64 second.
void civilFromDays(int64_t z, int64_t& year, unsigned& month, unsigned& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = doy - (153 * mp + 2) / 5 + 1;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = y + (month <= 2);
}

}  // namespace

namespace {

int32_t offsetFromLibc(int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return 0;
  return static_cast<int32_t>(local.tm_gmtoff);
}

// The offset of one hour under one zone setting. Stamping and decoding ask for the offset of
// every record, and the C library's answer costs a search of the zone's rules each time. The
// setting is told apart by what tzset() leaves in the C library's globals, which is also all
// that localtime_r follows.
struct HourOffset {
  long zone = 0;
  int daylight = 0;
  const char* names[2] = {nullptr, nullptr};
  int64_t hour = 0;
  int32_t offset = 0;
  bool valid = false;

  bool Matches(int64_t h) const {
    return valid && hour == h && zone == ::timezone && daylight == ::daylight && names[0] == ::tzname[0] &&
           names[1] == ::tzname[1];
  }
};

}  // namespace

int32_t LocalOffsetAt(int64_t unixSeconds) {
  thread_local HourOffset cache;
  const int64_t hour = floorDiv(unixSeconds, 3600);
  if (cache.Matches(hour)) return cache.offset;
  const int32_t offset = offsetFromLibc(unixSeconds);
  // Kept only when the hour starts and ends with the same offset, so that no change of offset
  // falls inside it.
  const bool steady = offsetFromLibc(hour * 3600) == offset && offsetFromLibc(hour * 3600 + 3599) == offset;
  cache = HourOffset{::timezone, ::daylight, {::tzname[0], ::tzname[1]}, hour, offset, steady};
  return offset;
}

Time Time::Now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  Time t;
  t.seconds = floorDiv(ns, 1'000'000'000);
  t.nanos = static_cast<int32_t>(ns - t.seconds * 1'000'000'000);
  t.offset = LocalOffsetAt(t.seconds);
  return t;
}

Time Time::FromUnixMilli(int64_t millis) {
  Time t;
  t.seconds = floorDiv(millis, 1000);
  // The remainder taken directly: seconds * 1000 leaves int64 at the datetimes' lower end.
  const int64_t rest = millis % 1000;
  t.nanos = static_cast<int32_t>((rest < 0 ? rest + 1000 : rest) * 1'000'000);
  t.offset = 0;
  return t;
}

Time Time::InLocalZone() const {
  Time t = *this;
  t.offset = LocalOffsetAt(seconds);
  return t;
}

int64_t Time::UnixMilli() const {
  const int64_t millis = nanos / 1'000'000;
  // Approached from the next second up, the lowest datetime stays within int64.
  if (seconds < 0 && millis > 0) return (seconds + 1) * 1000 - (1000 - millis);
  return seconds * 1000 + millis;
}

std::string Time::RFC3339Nano() const {
  int64_t local = seconds + offset;
  int64_t days = floorDiv(local, 86400);
  int64_t secOfDay = local - days * 86400;
  int64_t year;
  unsigned month, day;
  civilFromDays(days, year, month, day);
  if (year < 0 || year > 9999) return {};
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, month, day, secOfDay / 3600,
                                 secOfDay / 60 % 60, secOfDay % 60);
  if (nanos != 0) {
    std::string fraction = fmt::format("{:09}", nanos);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    text += "." + fraction;
  }
  if (offset == 0) return text + "Z";
  int32_t abs = offset < 0 ? -offset : offset;
  return text + fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', abs / 3600, abs / 60 % 60);
}

namespace {

// The zone names a time-zone database holds: letters, digits, "_", "+", "-", in parts joined by
// "/", none of them "." or "..": a name never reaches outside the database.
bool zoneName(std::string_view zone) {
  static const std::regex kName("[A-Za-z0-9_+-]+(/[A-Za-z0-9_+-]+)*");
  return !zone.empty() && zone.size() < 256 && std::regex_match(zone.begin(), zone.end(), kName);
}

}  // namespace

namespace {

Error unknownZone(std::string_view zone) {
  return Error::Message(fmt::format("unknown time zone \"{}\"", zone));
}

// The zone of that name in the system's time-zone data: names of zones only, never
// "leapseconds", "Factory", "right/..." (leap-second clocks), "posix/..." (copies) or a path.
// The zone's rules are read whole, the closing rule that carries them past the file's last
// listed transition included.
std::optional<absl::TimeZone> zoneNamed(std::string_view zone) {
  if (!zoneName(zone) || zone == "Factory" || zone.starts_with("right/") || zone.starts_with("posix/") ||
      zone == "posixrules" || zone == "localtime") {
    return std::nullopt;
  }
  absl::TimeZone tz;
  if (!absl::LoadTimeZone(std::string(zone), &tz)) return std::nullopt;
  return tz;
}

// The instants whose days are given: those whose day in every zone lies within the years 1 to
// 9999, as RFC3339Nano writes them.
constexpr int64_t kFirstSecond = -62135510400;  // 0001-01-02T00:00:00Z
constexpr int64_t kLastSecond = 253402214399;   // 9999-12-30T23:59:59Z

Error outOfRange(const Time& t) {
  return Error::Message(fmt::format(
      "the instant {} s from 1970 lies outside 0001-01-02 to 9999-12-30, the instants days are given for",
      t.seconds));
}

// The first instant of a calendar day of the zone: its midnight, the first time after a clock
// change that skips midnight, or the earlier of two midnights when the clocks go back over it.
Time startOfLocalDay(const absl::TimeZone& tz, absl::CivilDay day) {
  const absl::TimeZone::TimeInfo midnight = tz.At(absl::CivilSecond(day));
  const absl::Time start = midnight.kind == absl::TimeZone::TimeInfo::SKIPPED ? midnight.trans : midnight.pre;
  return Time{absl::ToUnixSeconds(start), 0, static_cast<int32_t>(tz.At(start).offset)};
}

absl::CivilDay localDayOf(const absl::TimeZone& tz, const Time& t) {
  return absl::ToCivilDay(absl::FromUnixSeconds(t.seconds), tz);
}

// The zone, or why the day of `t` in it cannot be given.
Result<absl::TimeZone> zoneFor(const Time& t, std::string_view zone) {
  std::optional<absl::TimeZone> tz = zoneNamed(zone);
  if (!tz) return {absl::UTCTimeZone(), unknownZone(zone)};
  if (t.seconds < kFirstSecond || t.seconds > kLastSecond) return {absl::UTCTimeZone(), outOfRange(t)};
  return {*tz, {}};
}

}  // namespace

Result<Time> StartOfDay(const Time& t, std::string_view zone) {
  auto [tz, err] = zoneFor(t, zone);
  if (err) return {Time{}, err};
  return {startOfLocalDay(tz, localDayOf(tz, t)), {}};
}

Result<Time> PreviousDay(const Time& t, std::string_view zone) {
  auto [tz, err] = zoneFor(t, zone);
  if (err) return {Time{}, err};
  // The day before is the one that holds the last second before this day began: a day that a
  // zone left out (Kiritimati's 1994-12-31) is passed over.
  const Time start = startOfLocalDay(tz, localDayOf(tz, t));
  return {startOfLocalDay(tz, localDayOf(tz, Time{start.seconds - 1, 0, 0})), {}};
}

Result<std::string> DayText(const Time& t, std::string_view zone) {
  auto [tz, err] = zoneFor(t, zone);
  if (err) return {std::string(), err};
  const absl::CivilDay day = localDayOf(tz, t);
  return {fmt::format("{:04}-{:02}-{:02}", day.year(), day.month(), day.day()), {}};
}

}  // namespace orvik::mongos
