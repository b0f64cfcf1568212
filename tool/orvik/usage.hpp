// What `orvik --help` prints, the manual page orvik(1) says and the README's argument and
// exit-status tables hold, from one set of tables, so that they cannot drift apart.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace orvik {

// One named item of a section and what it does: `text` in one line, `detail` (for the manual
// page and the README) in full.
struct UsageItem {
  std::string_view name;
  std::string_view text;
  std::string_view detail = {};
};

struct Usage {
  std::string_view synopsis;
  std::string_view description;
  std::span<const UsageItem> options;
  std::span<const UsageItem> settings;
  std::span<const UsageItem> statuses;
  std::span<const UsageItem> signals;
  std::span<const UsageItem> files;
};

// The job's usage.
const Usage& JobUsage();

// A signal that asks a run to stop, as the usage names it.
struct StopSignal {
  int number;
  std::string_view name;
};
// The signals the job stops on: their handlers and the usage's signals section come from here.
std::span<const StopSignal> StopSignals();

// A text as one line: its control characters (a newline or a NUL in a server's message, say)
// escaped as \xHH, so that a reader of standard error sees one message as one line, all of it.
std::string OneLine(std::string_view text);

// Writes all of the text to the descriptor, as far as it takes it (a closed or full output ends
// the attempt quietly: there is nowhere left to say so).
void WriteAll(int fd, std::string_view text);

// The text of --help: synopsis, description, options, settings and exit statuses.
std::string HelpText();
// The manual page in man(7) form, every section of the tables.
std::string ManPage(std::string_view version);

}  // namespace orvik
