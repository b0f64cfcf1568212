#include "tool/orvik/service/progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/log/log.hpp"

namespace orvik::service {

namespace {

// Redrawing more often only costs the terminal.
constexpr auto kRedrawEvery = std::chrono::milliseconds(250);
// Back to the start of the line and erase it.
constexpr std::string_view kErase = "\r\033[K";

// A terminal that can erase a line: TERM set, and not "dumb" (Emacs shells, some CI consoles).
bool erasesLines() {
  const char* term = std::getenv("TERM");
  return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

}  // namespace

ProgressLine::ProgressLine(bool enabled, int fd)
    : active_(enabled && ::isatty(fd) == 1 && erasesLines()),
      sharesScreen_(::isatty(STDOUT_FILENO) == 1),
      fd_(fd) {}

void ProgressLine::Begin(int64_t expected) {
  expected_ = expected;
  start_ = Clock::now();
  if (!active_) return;
  // The first page may be long in coming: the line says what is awaited meanwhile.
  drawn_ = start_;
  shown_ = true;
  draw(expected > 0 ? fmt::format("orvik: reading the first page of about {} accounts", expected)
                    : std::string("orvik: reading the first page"));
}

std::size_t ProgressLine::width() const {
  // One column less than the terminal is wide, so that the line never wraps: an erase reaches
  // back only to the start of the row it is on. Read at every draw, so a resized terminal is
  // followed at the next one.
  winsize size{};
  if (::ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) return size.ws_col - 1u;
  return std::string::npos;
}

void ProgressLine::draw(std::string text) {
  text_ = text;
  if (text.size() > width()) text.resize(width());
  write(std::string(kErase) + text);
}

std::string ProgressLine::Text(int64_t done, int64_t expected, Clock::duration elapsed, std::size_t width) {
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  std::string percent, speed, left;
  if (expected > 0) {
    percent = fmt::format("{:.1f}%",
                          std::min(100.0, 100.0 * static_cast<double>(done) / static_cast<double>(expected)));
  }
  if (rate > 0) {
    speed = fmt::format("{:.0f}/s", rate);
    if (expected > done) {
      const auto time =
          std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(expected - done) / rate * 1e9));
      left = log::DurationText(std::chrono::ceil<std::chrono::seconds>(time).count() * 1000000000);
    }
  }
  // From the whole sentence to the bare numbers; the first that fits is shown.
  std::vector<std::string> forms;
  std::string full = fmt::format("orvik: {} accounts", done);
  if (expected > 0) full += fmt::format(" of about {} ({})", expected, percent);
  if (!speed.empty()) full += ", " + speed;
  if (!left.empty()) full += ", " + left + " left";
  forms.push_back(std::move(full));
  if (expected > 0) {
    const std::string tail = left.empty() ? "" : ", " + left + " left";
    forms.push_back(fmt::format("orvik: {} of {} ({}){}", done, expected, percent, tail));
    forms.push_back(
        fmt::format("orvik: {}/{} {}{}", done, expected, percent, left.empty() ? "" : " " + left));
    forms.push_back(fmt::format("{}/{} {}{}", done, expected, percent, left.empty() ? "" : " " + left));
    forms.push_back(fmt::format("{} {}", percent, left));
  }
  for (const auto& form : forms) {
    if (form.size() <= width) return form;
  }
  return forms.back();
}

void ProgressLine::Advance(int64_t done) {
  if (!active_) return;
  const auto now = Clock::now();
  // Kept up to date between draws, for a Redraw after the job's own lines.
  text_ = Text(done, expected_, now - start_, width());
  if (shown_ && now - drawn_ < kRedrawEvery) return;
  drawn_ = now;
  shown_ = true;
  draw(text_);
}

void ProgressLine::Clear() {
  if (!sharesScreen_ || !active_ || !shown_) return;
  erase();
  cleared_ = true;
}

void ProgressLine::Redraw() {
  if (!cleared_ || !active_) return;
  cleared_ = false;
  shown_ = true;
  draw(text_);
}

void ProgressLine::End() {
  erase();
  active_ = false;
  cleared_ = false;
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
