// A live progress line for an operator at a terminal: accounts done, the expected total, the
// percentage, the rate and the time left, redrawn in place on standard error.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace orvik::service {

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;

  // Draws on `fd` when `enabled` and `fd` is a terminal that can erase a line (TERM set and not
  // "dumb"); otherwise every call does nothing. The line is cut to the terminal's width.
  ProgressLine(bool enabled, int fd);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;
  // Erases the line.
  ~ProgressLine() { End(); }

  bool active() const { return active_; }
  // Starts the clock with the number of accounts expected (0: unknown), and says that the first
  // page is awaited.
  void Begin(int64_t expected);
  // Redraws with `done` accounts, a few times a second at most.
  void Advance(int64_t done);
  // Takes the line off the screen when standard output writes to a terminal too, before a
  // line is written there; Redraw, once the line is written, puts it back below it.
  void Clear();
  void Redraw();
  // Erases the line for good.
  void End();

  // The text of the line, without terminal controls, in at most `width` characters where it
  // can be: words go before numbers, so that a narrow terminal still shows the count, the
  // percentage and the time left.
  static std::string Text(int64_t done, int64_t expected, Clock::duration elapsed,
                          std::size_t width = std::string::npos);

 private:
  void erase();
  void draw(std::string text);
  // The characters a line may have without wrapping; npos when the width is unknown.
  std::size_t width() const;
  void write(const std::string& text) const;

  bool active_ = false;
  bool sharesScreen_ = false;
  int fd_;
  bool shown_ = false;
  bool cleared_ = false;  // taken off by Clear, to come back with Redraw
  std::string text_;      // what the line says now
  int64_t expected_ = 0;
  Clock::time_point start_{};
  Clock::time_point drawn_{};
};

}  // namespace orvik::service
