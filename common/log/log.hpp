// Process-wide structured logger: one tab-separated line per entry on standard output.
#pragma once

#include <functional>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvik::log {

enum class Level { Debug, Info, Warn, Error, Fatal };

// "DEBUG", "INFO", "WARN", "ERROR" or "FATAL".
std::string_view LevelName(Level level);

// One key/value field of an entry; the value is kept in its JSON form.
struct Field {
  std::string key;
  nlohmann::json value;
};

// Anything with a Text() member is written as that text: the program's error values.
template <class T>
concept HasText = requires(const T& v) {
  { v.Text() } -> std::convertible_to<std::string>;
};

// Makes a field from a key and a value of any JSON-representable type or an error value.
template <class T>
Field Any(std::string key, const T& value) {
  if constexpr (HasText<T>) {
    return Field{std::move(key), nlohmann::json(value.Text())};
  } else {
    return Field{std::move(key), nlohmann::json(value)};
  }
}

// The field "err" holding the error's message text.
template <class Err>
Field E(const Err& err) {
  return Any("err", err);
}

// A destination of whole lines. Write must not throw.
using Sink = std::function<void(std::string_view line)>;

// The logger object: formats entries and hands whole lines to its sink.
class Logger {
 public:
  explicit Logger(Sink sink);

  // Formats and writes one entry; never throws.
  void Write(Level level, std::string_view message, const std::vector<Field>& fields,
             const std::source_location& where) noexcept;

  // Replaces the sink (tests keep lines in memory); returns the previous one.
  Sink SetSink(Sink sink);

 private:
  std::mutex mutex_;
  Sink sink_;
};

// The one logger of the process, writing to standard output.
Logger& BaseLog();

// Formats an entry without writing it: time, level, caller, message and fields, tab separated.
std::string FormatLine(Level level, std::string_view message, const std::vector<Field>& fields,
                       const std::source_location& where);

// The short caller form: last directory, file name, colon, line.
std::string ShortCaller(const std::source_location& where);

// Writes a whole line to standard output in one write; the first failure is reported on
// standard error, later ones are not.
void WriteStdout(std::string_view line) noexcept;
// True once a write to standard output has failed (closed pipe, full device).
bool StdoutLost() noexcept;

// The level functions. The caller's file and line are taken from the call site.
struct Entry {
  std::string_view message;
  std::source_location where;
  // Implicit so that a message at the call site records that call site.
  Entry(std::string_view msg, std::source_location loc = std::source_location::current())
      : message(msg), where(loc) {}
  Entry(const char* msg, std::source_location loc = std::source_location::current())
      : message(msg), where(loc) {}
  Entry(const std::string& msg, std::source_location loc = std::source_location::current())
      : message(msg), where(loc) {}
};

void Debug(Entry entry, std::vector<Field> fields = {});
void Info(Entry entry, std::vector<Field> fields = {});
void Warn(Entry entry, std::vector<Field> fields = {});
void Error(Entry entry, std::vector<Field> fields = {});
// Writes the entry, then ends the process with exit status 1.
[[noreturn]] void Fatal(Entry entry, std::vector<Field> fields = {});

}  // namespace orvik::log
