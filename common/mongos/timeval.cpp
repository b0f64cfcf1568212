#include "common/mongos/timeval.hpp"

#include <sys/stat.h>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <regex>
#include <string>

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

// Held while the C library's zone is another than the process's (StartOfDay), and by every read
// of it here: a read waits for the process's zone to be back.
std::mutex zoneSwap;

}  // namespace

int32_t LocalOffsetAt(int64_t unixSeconds) {
  thread_local HourOffset cache;
  const int64_t hour = floorDiv(unixSeconds, 3600);
  if (cache.Matches(hour)) return cache.offset;
  std::lock_guard lock(zoneSwap);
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

bool zoneKnown(std::string_view zone) {
  const char* dir = std::getenv("TZDIR");
  const std::string path =
      std::string(dir != nullptr && *dir != '\0' ? dir : "/usr/share/zoneinfo") + "/" + std::string(zone);
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Sets TZ (unset when `value` is none) and has the C library read it.
void setZone(const std::optional<std::string>& value) {
  if (value) {
    ::setenv("TZ", value->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace

Result<Time> StartOfDay(const Time& t, std::string_view zone) {
  if (!zoneName(zone) || !zoneKnown(zone)) {
    return {Time{}, Error::Message(fmt::format("unknown time zone \"{}\"", zone))};
  }
  std::lock_guard lock(zoneSwap);
  const char* before = std::getenv("TZ");
  const std::optional<std::string> saved =
      before != nullptr ? std::optional<std::string>(before) : std::nullopt;
  setZone(std::string(zone));
  std::time_t at = static_cast<std::time_t>(t.seconds);
  std::tm day{};
  localtime_r(&at, &day);
  day.tm_hour = day.tm_min = day.tm_sec = 0;
  // Whichever offset midnight has: mktime finds it, and moves a midnight the zone skips to the
  // first time it has.
  day.tm_isdst = -1;
  const std::time_t start = std::mktime(&day);
  std::tm started{};
  localtime_r(&start, &started);
  setZone(saved);
  return {Time{static_cast<int64_t>(start), 0, static_cast<int32_t>(started.tm_gmtoff)}, {}};
}

}  // namespace orvik::mongos
