// Process-wide structured logger: one tab-separated line per entry on standard output.
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace orvik::log {

enum class Level { Debug, Info, Warn, Error, Fatal };

// "DEBUG", "INFO", "WARN", "ERROR" or "FATAL".
std::string_view LevelName(Level level);

// A duration as text with unit suffixes, largest unit first: "1.5s", "250ms", "1m0s", "0s".
std::string DurationText(int64_t nanoseconds);

struct FieldValue;
// A list of values: a JSON array.
using FieldList = std::vector<FieldValue>;
// Members in the order given: a JSON object.
using FieldObject = std::vector<std::pair<std::string, FieldValue>>;

// The value of a field, written in its JSON form; a duration is kept as its text.
struct FieldValue
    : std::variant<std::nullptr_t, bool, int64_t, uint64_t, double, std::string, FieldList, FieldObject> {
  using variant::variant;
};

// One key/value field of an entry.
struct Field {
  std::string key{};
  FieldValue value{};
};

// Anything with a Text() member is written as that text: the program's error values.
template <class T>
concept HasText = requires(const T& v) {
  { v.Text() } -> std::convertible_to<std::string>;
};

// A std::chrono::duration, recognised by its members so that this header needs no <chrono>.
template <class T>
concept IsDuration = requires(const T& v) {
  typename T::rep;
  T::period::num;
  T::period::den;
  v.count();
};

namespace detail {

template <class T>
concept IsOptional = requires(const T& v) {
  typename T::value_type;
  { v.has_value() } -> std::convertible_to<bool>;
  *v;
};

// Raw and smart pointers, but not texts.
template <class T>
concept IsPointer =
    (std::is_pointer_v<T> && !std::is_convertible_v<T, std::string_view>) || requires(const T& v) {
      typename T::element_type;
      v.get();
    };

template <class T>
concept IsTextMap = requires(const T& v) {
  typename T::key_type;
  typename T::mapped_type;
  v.begin();
  v.end();
} && std::is_convertible_v<const typename T::key_type&, std::string_view>;

template <class T>
concept IsList = requires(const T& v) {
  v.begin();
  v.end();
};

template <class T>
FieldValue valueOf(const T& value);

}  // namespace detail

// Makes a field from a key and a value: a number, a truth value, a text, a duration, an error
// value, an absent value (null pointer, empty optional: JSON null), a list or a map with text
// keys (nested as deep as given, written as JSON arrays and objects).
template <class T>
Field Any(std::string key, const T& value) {
  return Field{std::move(key), detail::valueOf(value)};
}

namespace detail {

template <class T>
FieldValue valueOf(const T& value) {
  if constexpr (HasText<T>) {
    return std::string(value.Text());
  } else if constexpr (IsDuration<T>) {
    using Period = typename T::period;
    constexpr int64_t kNanosPerSecond = 1000000000;
    int64_t nanoseconds = 0;
    if constexpr (std::is_integral_v<typename T::rep> && kNanosPerSecond % Period::den == 0) {
      constexpr int64_t scale = Period::num * (kNanosPerSecond / Period::den);
      if (__builtin_mul_overflow(static_cast<int64_t>(value.count()), scale, &nanoseconds)) {
        nanoseconds = value.count() < 0 ? INT64_MIN : INT64_MAX;  // beyond 292 years: saturated
      }
    } else {
      nanoseconds = static_cast<int64_t>(static_cast<long double>(value.count()) * Period::num *
                                         kNanosPerSecond / Period::den);
    }
    return DurationText(nanoseconds);
  } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::nullptr_t>) {
    return value;
  } else if constexpr (std::is_enum_v<T>) {
    return valueOf(static_cast<std::underlying_type_t<T>>(value));
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    return static_cast<int64_t>(value);
  } else if constexpr (std::is_integral_v<T>) {
    return static_cast<uint64_t>(value);
  } else if constexpr (std::is_floating_point_v<T>) {
    return static_cast<double>(value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(value));
  } else if constexpr (IsOptional<T> || IsPointer<T>) {
    if (!value) return nullptr;
    return valueOf(*value);
  } else if constexpr (IsTextMap<T>) {
    FieldObject members;
    for (const auto& [k, v] : value) members.emplace_back(std::string(std::string_view(k)), valueOf(v));
    return members;
  } else if constexpr (IsList<T>) {
    FieldList items;
    for (const auto& item : value) items.push_back(valueOf(item));
    return items;
  } else {
    static_assert(sizeof(T) == 0,
                  "a field holds a number, a truth value, a text, a duration, an error, an "
                  "optional or pointer, a list or a map with text keys");
  }
}

}  // namespace detail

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
  // With `journalPriorities`, as SetJournalPriorities(true).
  explicit Logger(Sink sink, bool journalPriorities = false);

  // Formats and writes one entry; never throws.
  void Write(Level level, std::string_view message, const std::vector<Field>& fields,
             const std::source_location& where) noexcept;

  // Replaces the sink (tests keep lines in memory); returns the previous one.
  Sink SetSink(Sink sink);
  // Entries below this level are dropped before they are formatted (Fatal never is); returns
  // the previous lowest level. Debug, the default, lets every entry through.
  Level SetLevel(Level lowest);
  // With `on`, each line goes to the sink behind its level as a journal priority ("<3>" for
  // ERROR, "<4>" WARN, "<6>" INFO, "<7>" DEBUG, "<2>" FATAL), which the journal strips and keeps
  // as the entry's priority; returns the previous setting.
  bool SetJournalPriorities(bool on);

 private:
  std::mutex mutex_;
  Sink sink_;
  std::atomic<Level> level_{Level::Debug};
  std::atomic<bool> priorities_{false};
};

// True when standard output is the systemd journal's stream: JOURNAL_STREAM names its device
// and inode. BaseLog() then writes journal priorities.
bool StdoutIsJournal();

// The one logger of the process, writing to standard output until a sink replaces it; every
// level function writes through it.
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
  std::string_view message{};
  std::source_location where{};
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
