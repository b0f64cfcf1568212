/*
 * Turns a level, a message and fields into one line of text and hands it to a replaceable sink.
 * The level functions go through BaseLog() to Logger::Write, which filters, formats and only then
 * takes the mutex to call the sink, so threads format in parallel but their lines reach the sink
 * one at a time. Field values form a tree that is walked recursively into JSON. The lowest level
 * and the priority switch are atomics, read without the mutex.
 */
#include "common/log/log.hpp"

#include <atomic>
#include <tuple>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace orvik::log {

namespace {

// A negative indent makes nlohmann write without line breaks, which keeps an entry on one line.
constexpr auto kJsonIndent = -1;
constexpr char kJsonIndentChar = ' ';
constexpr bool kJsonEnsureAscii = false;

// Runs outside the logger's mutex, so it uses localtime_r with its own buffer rather than
// localtime's shared one.
std::string timeText() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// Error replacement keeps a line even when a field holds invalid UTF-8.
std::string dumpJson(const nlohmann::json& value) {
  return value.dump(kJsonIndent, kJsonIndentChar, kJsonEnsureAscii, nlohmann::json::error_handler_t::replace);
}

// Declared ahead because appendMember and appendJson call each other for nested objects.
void appendJson(std::string& line, const FieldValue& value);

void appendMember(std::string& line, const std::string& key, const FieldValue& value) {
  line += dumpJson(key);
  line += ": ";
  appendJson(line, value);
}

// Nested lists and objects are written with the blanks of the fields' own object.
void appendJson(std::string& line, const FieldValue& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // Lists and objects are put together here because a compact dump puts no blank after
        // commas and colons; this gives {"ids": [1, 2]}.
        if constexpr (std::is_same_v<T, FieldList>) {
          line += '[';
          for (std::size_t i = 0; i < v.size(); ++i) {
            if (i > 0) line += ", ";
            appendJson(line, v[i]);
          }
          line += ']';
        } else if constexpr (std::is_same_v<T, FieldObject>) {
          line += '{';
          for (std::size_t i = 0; i < v.size(); ++i) {
            if (i > 0) line += ", ";
            appendMember(line, v[i].first, v[i].second);
          }
          line += '}';
        } else {
          // Scalars go through nlohmann, which quotes and escapes texts and writes null for a NaN
          // or infinite double.
          line += dumpJson(nlohmann::json(v));
        }
      },
      static_cast<const FieldValue::variant&>(value));
}

// Writes `value / 10^precision`'s fraction digits before `end`, without trailing zeros or,
// when they are all zero, without the point; returns the new start and the integer part.
std::pair<char*, uint64_t> fraction(char* end, uint64_t value, int precision) {
  // Digits come lowest first, and nothing is written until one is not zero. With 1500000000 and
  // precision 9, eight zeros are dropped, then "5" and the point are written, and 1 is returned as
  // the integer part.
  bool printed = false;
  for (int i = 0; i < precision; ++i) {
    const auto digit = static_cast<char>(value % 10);
    printed = printed || digit != 0;
    if (printed) *--end = static_cast<char>('0' + digit);
    value /= 10;
  }
  if (printed) *--end = '.';
  return {end, value};
}

// Writes at least one digit, so zero gives "0", as in the seconds of "1m0s".
char* integer(char* end, uint64_t value) {
  do {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  return end;
}

}  // namespace

// Fills the buffer from its end towards its start, smallest unit first. For 90 seconds it writes
// "s", no fraction, 90 % 60 = 30, then "m" and 1, giving "1m30s". Hours are the largest unit and
// are not split into days. The longest result, for INT64_MIN, has 25 characters.
std::string DurationText(int64_t nanoseconds) {
  if (nanoseconds == 0) return "0s";
  char text[40];
  char* end = text + sizeof text;
  char* start = end;
  const bool negative = nanoseconds < 0;
  // Negated as unsigned, because the magnitude of INT64_MIN does not fit in int64_t.
  uint64_t u = negative ? 0 - static_cast<uint64_t>(nanoseconds) : static_cast<uint64_t>(nanoseconds);
  constexpr uint64_t kMicro = 1000, kMilli = 1000000, kSecond = 1000000000;
  *--start = 's';
  // Below one second a single unit is used, and its prefix goes before the "s" already written:
  // 250000000 has precision 6 and gives "250ms".
  if (u < kSecond) {
    int precision = 0;
    if (u < kMicro) {
      *--start = 'n';
    } else if (u < kMilli) {
      precision = 3;
      start -= 2;
      std::memcpy(start, "\u00b5", 2);  // the micro sign, U+00B5, in UTF-8
    } else {
      precision = 6;
      *--start = 'm';
    }
    std::tie(start, u) = fraction(start, u, precision);
    start = integer(start, u);
  } else {
    std::tie(start, u) = fraction(start, u, 9);
    start = integer(start, u % 60);
    u /= 60;
    if (u > 0) {
      *--start = 'm';
      start = integer(start, u % 60);
      u /= 60;
      if (u > 0) {
        *--start = 'h';
        start = integer(start, u);
      }
    }
  }
  if (negative) *--start = '-';
  return std::string(start, end);
}

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
    case Level::Fatal: return "FATAL";
  }
  // Reached only by a value outside the enum, cast from a number.
  return "INVALID";
}

std::string ShortCaller(const std::source_location& where) {
  std::string_view path = where.file_name();
  auto last = path.rfind('/');
  if (last != std::string_view::npos && last > 0) {
    auto previous = path.rfind('/', last - 1);
    if (previous != std::string_view::npos) path.remove_prefix(previous + 1);
  }
  return fmt::format("{}:{}", path, where.line());
}

std::string FormatLine(Level level, std::string_view message, const std::vector<Field>& fields,
                       const std::source_location& where) {
  std::string line = fmt::format("{}\t{}\t{}\t{}", timeText(), LevelName(level), ShortCaller(where), message);
  // Without fields the line ends after the message, with no tab and no empty braces.
  if (!fields.empty()) {
    line += "\t{";
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i > 0) line += ", ";
      appendMember(line, fields[i].key, fields[i].value);
    }
    line += "}";
  }
  line += "\n";
  return line;
}

namespace {

// Set at the first failed write and not cleared again.
std::atomic<bool> stdoutLost{false};

// The journal's priority prefix of a level (syslog's numbers).
std::string_view journalPriority(Level level) {
  switch (level) {
    case Level::Debug: return "<7>";
    case Level::Info: return "<6>";
    case Level::Warn: return "<4>";
    case Level::Error: return "<3>";
    case Level::Fatal: return "<2>";
  }
  return "<6>";
}

}  // namespace

void WriteStdout(std::string_view line) noexcept {
  while (!line.empty()) {
    // write may take only part of the line; the loop then sends the rest, and a call interrupted
    // by a signal is repeated.
    ssize_t written = ::write(STDOUT_FILENO, line.data(), line.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      // Said once: a closed or full output would otherwise repeat it for every line.
      if (!stdoutLost.exchange(true)) {
        std::fprintf(stderr, "log write error: %s; later output is lost\n", std::strerror(errno));
      }
      // The rest of this line is dropped, but the next call tries to write again.
      return;
    }
    line.remove_prefix(static_cast<std::size_t>(written));
  }
}

bool StdoutLost() noexcept { return stdoutLost.load(); }

Logger::Logger(Sink sink, bool journalPriorities) : sink_(std::move(sink)), priorities_(journalPriorities) {}

void Logger::Write(Level level, std::string_view message, const std::vector<Field>& fields,
                   const std::source_location& where) noexcept {
  // A Fatal entry is never filtered: the process ends after it.
  if (level < level_.load(std::memory_order_relaxed) && level != Level::Fatal) return;
  try {
    std::string line = FormatLine(level, message, fields, where);
    // The journal reads the priority only at the very start of a line, so it goes before the time.
    if (priorities_.load(std::memory_order_relaxed)) line.insert(0, journalPriority(level));
    // The sink runs with this mutex held, so it must not log through the same logger or call
    // SetSink.
    std::lock_guard lock(mutex_);
    sink_(line);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "log error: %s\n", e.what());
  }
}

bool Logger::SetJournalPriorities(bool on) { return priorities_.exchange(on); }

// A child process can inherit JOURNAL_STREAM after its output was redirected, so the variable
// alone is not enough: its device and inode must match those of standard output. An unset or
// malformed variable gives false.
bool StdoutIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  unsigned long long device = 0, inode = 0;
  if (std::sscanf(stream, "%llu:%llu", &device, &inode) != 2) return false;
  struct stat out {};
  return ::fstat(STDOUT_FILENO, &out) == 0 && out.st_dev == device && out.st_ino == inode;
}

// Waits for a sink call in progress, so after the return no thread is still writing through the
// old sink.
Sink Logger::SetSink(Sink sink) {
  std::lock_guard lock(mutex_);
  std::swap(sink, sink_);
  return sink;
}

Level Logger::SetLevel(Level lowest) { return level_.exchange(lowest); }

// Built at the first call, which C++ makes thread-safe, so logging also works during static
// initialisation. The journal check runs just that once.
Logger& BaseLog() {
  static Logger logger{WriteStdout, StdoutIsJournal()};
  return logger;
}

void Debug(Entry entry, std::vector<Field> fields) {
  BaseLog().Write(Level::Debug, entry.message, fields, entry.where);
}
void Info(Entry entry, std::vector<Field> fields) {
  BaseLog().Write(Level::Info, entry.message, fields, entry.where);
}
void Warn(Entry entry, std::vector<Field> fields) {
  BaseLog().Write(Level::Warn, entry.message, fields, entry.where);
}
void Error(Entry entry, std::vector<Field> fields) {
  BaseLog().Write(Level::Error, entry.message, fields, entry.where);
}
void Fatal(Entry entry, std::vector<Field> fields) {
  BaseLog().Write(Level::Fatal, entry.message, fields, entry.where);
  // The sink has returned by now. exit still runs atexit handlers and static destructors.
  std::exit(1);
}

}  // namespace orvik::log
