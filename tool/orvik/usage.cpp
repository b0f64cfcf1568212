#include "tool/orvik/usage.hpp"

#include <signal.h>

#include <array>

#include <fmt/format.h>

namespace orvik {

namespace {

constexpr std::array kOptions = {
    UsageItem{"--resume", "count registrations already stored as copied (re-run after a failure)"},
    UsageItem{"--verify", "read only: report accounts without exactly one registration; exit 1 if any"},
    UsageItem{"--no-progress", "no live progress line, even when standard error is a terminal"},
    UsageItem{"--help", "show this text"},
    UsageItem{"--version", "show the version"},
};

constexpr std::array kSettings = {
    UsageItem{"ORVIK_USER_STORE_URL",
              "user store connection string (default mongodb://127.0.0.1:27017/users)"},
    UsageItem{"ORVIK_STAT_STORE_URL",
              "statistics store connection string (default mongodb://127.0.0.1:27017/stat)"},
};

constexpr std::array kStatuses = {
    UsageItem{"0", "complete; with --verify, every account has exactly one registration"},
    UsageItem{"1", "start-up or copy failure; with --verify, an account without exactly one"},
    UsageItem{"2", "an index could not be created"},
    UsageItem{"64", "usage error"},
    UsageItem{"74", "complete, but standard output was lost"},
    UsageItem{"128+N", "stopped by signal N after the page in flight"},
};

constexpr std::array kStopSignals = {
    StopSignal{SIGTERM, "SIGTERM"},
    StopSignal{SIGINT, "SIGINT"},
    // A closed terminal stops the run as an operator's stop does.
    StopSignal{SIGHUP, "SIGHUP"},
};

constexpr auto kStopSignalNames = [] {
  std::array<char, 64> names{};
  std::size_t at = 0;
  for (const StopSignal& stop : kStopSignals) {
    if (at != 0) names[at++] = ',', names[at++] = ' ';
    for (char c : stop.name) names[at++] = c;
  }
  return names;
}();

constexpr std::array kSignals = {
    UsageItem{std::string_view(kStopSignalNames.data()),
              "the first lets the page in flight finish (giving a store that does not answer its "
              "insert 10 s), ends every other wait at once, logs \"SyncUserInfo stopped\" and ends "
              "with 128 + the signal, during start-up too; a second ends the process at once "
              "(SIGHUP: the terminal closed)"},
    UsageItem{"SIGPIPE", "ignored: the copy goes on when its output goes away"},
};

constexpr std::array kFiles = {
    UsageItem{"/etc/orvik/orvik.env", "the two settings for the systemd service (owner orvik, mode 0600)"},
    UsageItem{"/etc/systemd/system/orvik.service, orvik.timer", "the daily run with --resume"},
};

constexpr Usage kUsage{
    .synopsis = "orvik [--resume | --verify] [--no-progress] | --help | --version",
    .description =
        "Creates the statistics store's indexes, then copies the user accounts after the first "
        "130000 into its registration log, 10000 a page.",
    .options = kOptions,
    .settings = kSettings,
    .statuses = kStatuses,
    .signals = kSignals,
    .files = kFiles,
};

// Roff takes a leading dot or quote as a request, and a backslash as an escape; dashes in
// options are written as minus signs.
std::string roff(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

// The text in lines of at most `width` characters, broken at blanks.
std::string wrapped(std::string_view text, std::size_t width) {
  std::string out, line;
  while (!text.empty()) {
    const auto blank = text.find(' ');
    const std::string_view word = text.substr(0, blank);
    text = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      out += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + std::string(word);
  }
  return out + line + "\n";
}

void helpSection(std::string& out, std::string_view title, std::span<const UsageItem> items) {
  out += fmt::format("\n{}:\n", title);
  for (const auto& item : items) out += fmt::format("  {:<22}{}\n", item.name, item.text);
}

void manSection(std::string& out, std::string_view title, std::span<const UsageItem> items) {
  out += fmt::format(".SH {}\n", title);
  for (const auto& item : items) out += fmt::format(".TP\n.B {}\n{}\n", roff(item.name), roff(item.text));
}

}  // namespace

const Usage& JobUsage() { return kUsage; }

std::span<const StopSignal> StopSignals() { return kStopSignals; }

std::string OneLine(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      line += fmt::format("\\x{:02x}", c);
    } else {
      line += static_cast<char>(c);
    }
  }
  return line;
}

std::string HelpText() {
  std::string out = fmt::format("usage: {}\n\n{}", kUsage.synopsis, wrapped(kUsage.description, 90));
  helpSection(out, "options", kUsage.options);
  helpSection(out, "settings", kUsage.settings);
  helpSection(out, "exit status", kUsage.statuses);
  helpSection(out, "signals", kUsage.signals);
  return out;
}

std::string ManPage(std::string_view version) {
  std::string out = fmt::format(".TH ORVIK 1 \"\" \"orvik {}\" \"User Commands\"\n", roff(version));
  out += fmt::format(".SH NAME\norvik \\- copy user accounts into the statistics store's registration log\n");
  out += fmt::format(".SH SYNOPSIS\n{}\n", roff(kUsage.synopsis));
  out += fmt::format(".SH DESCRIPTION\n{}\n", roff(kUsage.description));
  manSection(out, "OPTIONS", kUsage.options);
  manSection(out, "ENVIRONMENT", kUsage.settings);
  manSection(out, "EXIT STATUS", kUsage.statuses);
  manSection(out, "SIGNALS", kUsage.signals);
  manSection(out, "FILES", kUsage.files);
  return out;
}

}  // namespace orvik
