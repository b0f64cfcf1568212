#include "common/mongos/timeval.hpp"

#include <chrono>
#include <ctime>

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

int32_t LocalOffsetAt(int64_t unixSeconds) {
  std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return 0;
  return static_cast<int32_t>(local.tm_gmtoff);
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
  t.nanos = static_cast<int32_t>((millis - t.seconds * 1000) * 1'000'000);
  t.offset = 0;
  return t;
}

Time Time::InLocalZone() const {
  Time t = *this;
  t.offset = LocalOffsetAt(seconds);
  return t;
}

int64_t Time::UnixMilli() const { return seconds * 1000 + nanos / 1'000'000; }

std::string Time::RFC3339Nano() const {
  int64_t local = seconds + offset;
  int64_t days = floorDiv(local, 86400);
  int64_t secOfDay = local - days * 86400;
  int64_t year;
  unsigned month, day;
  civilFromDays(days, year, month, day);
  if (year < 0 || year > 9999) return {};
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", year, month, day,
                                 secOfDay / 3600, secOfDay / 60 % 60, secOfDay % 60);
  if (nanos != 0) {
    std::string fraction = fmt::format("{:09}", nanos);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    text += "." + fraction;
  }
  if (offset == 0) return text + "Z";
  int32_t abs = offset < 0 ? -offset : offset;
  return text + fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', abs / 3600, abs / 60 % 60);
}

}  // namespace orvik::mongos
