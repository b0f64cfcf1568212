#include "tool/orvik/service/progress.hpp"

#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "common/log/log.hpp"

namespace orvik::service {

namespace {

// Redrawing more often only costs the terminal.
constexpr auto kRedrawEvery = std::chrono::milliseconds(250);
// Back to the start of the line and erase it.
constexpr std::string_view kErase = "\r\033[K";

}  // namespace

ProgressLine::ProgressLine(bool enabled, int fd)
    : active_(enabled && ::isatty(fd) == 1), sharesScreen_(::isatty(STDOUT_FILENO) == 1), fd_(fd) {}

void ProgressLine::Begin(int64_t expected) {
  expected_ = expected;
  start_ = Clock::now();
}

std::string ProgressLine::Text(int64_t done, int64_t expected, Clock::duration elapsed) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  std::string text = fmt::format("orvik: {} accounts", done);
  if (expected > 0) {
    const double percent = std::min(100.0, 100.0 * static_cast<double>(done) / static_cast<double>(expected));
    text += fmt::format(" of about {} ({:.1f}%)", expected, percent);
  }
  if (rate > 0) {
    text += fmt::format(", {:.0f}/s", rate);
    if (expected > done) {
      const auto left =
          std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(expected - done) / rate * 1e9));
      text += ", " + log::DurationText(std::chrono::ceil<std::chrono::seconds>(left).count() * 1000000000) +
              " left";
    }
  }
  return text;
}

void ProgressLine::Advance(int64_t done) {
  if (!active_) return;
  const auto now = Clock::now();
  if (shown_ && now - drawn_ < kRedrawEvery) return;
  drawn_ = now;
  shown_ = true;
  write(std::string(kErase) + Text(done, expected_, now - start_));
}

void ProgressLine::Clear() {
  if (sharesScreen_) erase();
}

void ProgressLine::End() {
  erase();
  active_ = false;
}

void ProgressLine::erase() {
  if (!active_ || !shown_) return;
  shown_ = false;
  write(std::string(kErase));
}

void ProgressLine::write(const std::string& text) const {
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n <= 0) return;  // a terminal gone away is no reason to stop the copy
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace orvik::service
