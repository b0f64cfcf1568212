/*
 * Holds the text that tells an operator how to run the command, as constant tables, and renders it
 * in two forms: plain text for a terminal and roff source for a manual page. Both renderers read
 * the same tables through kUsage, so an item is edited in one place, while the layout and escaping
 * of each form sit in its own section helper. The list of stop signals serves two ends: callers
 * get it as data, and its names are joined at compile time into the heading of the signals entry.
 * Two small helpers write a whole text to a descriptor and make a text printable on one line.
 * Nothing here changes at run time, so the calls need no order.
 */
#include "tool/orvik/usage.hpp"

#include <signal.h>
#include <unistd.h>

#include <array>

#include <fmt/format.h>

namespace orvik {

namespace {

// Each item's text is the line --help shows; its detail follows it in the manual page and in
// the README's tables, which scripts/check compares with these.
constexpr std::array kOptions = {
    UsageItem{"--resume", "count registrations already stored as copied (re-run after a failure)",
              "A run stopped anywhere (a failure, a signal, a bad account fixed since) is completed, every "
              "account stored once, also while another run copies the same accounts. The total line then "
              "reads {\"total\": <final skip>, \"present\": <accounts already stored>}."},
    UsageItem{"--incremental", "copy only the accounts after the last one registered (the daily run)",
              "Looks up the highest account below 100000000 that has its registration of application 888 "
              "(one indexed lookup on \"log_register\"), logs \"SyncUserInfo incremental:\" with {\"from\": "
              "<that account>}, and walks only the accounts after it, as --resume does: a page that an "
              "interrupted run left half stored is completed. Its page lines and total then count from that "
              "account: {\"total\": <accounts walked>, \"present\": <already stored>, \"from\": <account>}. "
              "When no account after the first 130000 is registered, it logs {\"skip\": 130000} and runs as "
              "--resume. An account added later below its start is not copied: --verify finds it missing "
              "and --resume copies it, so run one of them now and then (the weekly timer runs --resume). "
              "Not with --resume or --verify (exit 64)."},
    UsageItem{"--verify",
              "read only: report accounts without exactly one registration; exit 1 if any, 3 if unchecked",
              "Connects both stores, creates and writes nothing, prints no \"init\" and no progress lines, "
              "and walks the accounts exactly as the copy does, one range query on \"log_register\" per "
              "page. It ends with one log line, \"SyncUserInfo verify:\" with {\"checked\": <accounts>, "
              "\"missing\": <without a registration of application 888>, \"orphaned\": <registrations in "
              "the walked range whose account is gone>, \"duplicated\": <accounts with more than one "
              "registration of application 888>, \"missingUsers\": [<the first hundred missing, "
              "ascending>]} (and \"duplicatedUsers\", the first hundred duplicated, when there are any), at "
              "INFO when nothing is missing or duplicated (exit 0), at ERROR otherwise (exit 1); a walk "
              "that checked no account says so at WARN. Registrations above the last account are orphaned "
              "too. A walk that could not check every account ends with that line too, at ERROR, with "
              "\"incomplete\" and \"skip\" (exit 3, or 128 + N when a signal stopped it)."},
    UsageItem{"--no-progress", "no live progress line, even when standard error is a terminal",
              "With a run or --verify. The line is drawn only where the terminal can erase it (TERM set "
              "and not dumb), cut to the terminal's width."},
    UsageItem{
        "--metrics-file PATH", "write the run's metrics to PATH for the node exporter's text-file collector",
        "In the Prometheus text format, after each page and at the end of every run (a failure, a stop "
        "and --verify included), replacing the file whole each time (name it *.prom, in the "
        "collector's folder). Gauges labelled by mode (copy, resume, incremental, verify): "
        "orvik_last_run_start_timestamp_seconds, _end_timestamp_seconds, _exit_status, _success, "
        "_in_progress, _phase_duration_seconds (by phase: connect, indexes, copy or walk), "
        "_accounts_expected, _accounts_walked, _accounts_copied, _accounts_present, _index_conflicts, "
        "for --incremental _start_after_account (absent when it started at the first 130000), "
        "and for --verify _accounts_missing, _accounts_duplicated and "
        "orvik_last_run_registrations_orphaned; orvik_last_success_timestamp_seconds, by mode, "
        "carried over from the file an earlier run wrote (with --metrics-push, from the gateway's group "
        "too); orvik_build_info with the version. "
        "A folder that cannot be written, or a PATH that is "
        "no regular file (a folder, a device, a pipe, a symbolic link), is refused before anything is "
        "contacted (exit 1); the file is only ever replaced as a regular file of its folder; a write "
        "that fails later is one WARN line."},
    UsageItem{"--metrics-push URL", "push the run's metrics to the Pushgateway at URL when the run ends",
              "URL as http://host:port (https, a user and password, and a route prefix may be given). The "
              "metrics of --metrics-file replace the group job=\"orvik\", instance=<host name>. A gateway "
              "that is down, refuses them or does not answer within 5 s is one WARN line; the run's exit "
              "status is unchanged."},
    UsageItem{"--help", "show this text", "Exit 0."},
    UsageItem{"--version", "show the version", "Exit 0."},
};

// These items have no detail, so their manual paragraphs are the one-line text alone. The defaults
// are plain words here: changing a default where it is applied does not change them.
constexpr std::array kSettings = {
    UsageItem{"ORVIK_USER_STORE_URL",
              "user store connection string (default mongodb://127.0.0.1:27017/users)"},
    UsageItem{"ORVIK_STAT_STORE_URL",
              "statistics store connection string (default mongodb://127.0.0.1:27017/stat)"},
    UsageItem{"ORVIK_METRICS_FILE", "as --metrics-file, when that is not given"},
    UsageItem{"ORVIK_METRICS_PUSH_URL", "as --metrics-push, when that is not given"},
};

// The statuses are text and tied to no constant, so a status that changes in the program must be
// changed here by hand. For 128+N the numbers follow from the signal numbers: SIGTERM is 15 and
// gives 143, SIGINT 2 gives 130, SIGHUP 1 gives 129.
constexpr std::array kStatuses = {
    UsageItem{"0", "complete; with --verify, every account has exactly one registration"},
    UsageItem{
        "1", "start-up or copy failure; with --verify, an account without exactly one",
        "A store could not be reached at start-up or requires a login its string does not give (named "
        "before any index is asked for), a setting is refused (a metrics file whose folder "
        "cannot be written or a gateway address that is no http URL among them), or the copy loop failed "
        "(a read, an insert, or an account that cannot be copied; earlier pages stay stored)."},
    UsageItem{"2", "an index could not be created",
              "The message on standard error names the collection, or for six packages (mediatag, "
              "dailyhourstatmod, landpageImg, syncrecharge, syncvip, syncwithdraw) their record."},
    UsageItem{"3", "--verify could not check every account",
              "A read failed or an account cannot be read: the closing line \"SyncUserInfo verify: could not "
              "check every account\" gives what was counted, \"incomplete\" (why) and \"skip\" (how far the "
              "walk got)."},
    UsageItem{"64", "usage error",
              "An argument other than these, or one given twice: one line naming it goes to standard "
              "error, nothing is contacted."},
    UsageItem{"74", "complete, but standard output was lost",
              "Standard output was closed or full: its lines are lost (said once on standard error)."},
    UsageItem{"128+N", "stopped by signal N after the page in flight",
              "SIGTERM 143, SIGINT 130, SIGHUP 129: a stop asked for gives this status even when the run "
              "also failed (the log then has both lines)."},
};

// The order here is the order of the names in the help text. A signal added here reaches
// StopSignals() and the joined names by itself, but the details of "128+N" and of the signals
// entry name signals by hand and need the same edit.
constexpr std::array kStopSignals = {
    StopSignal{SIGTERM, "SIGTERM"},
    StopSignal{SIGINT, "SIGINT"},
    // A closed terminal stops the run as an operator's stop does.
    StopSignal{SIGHUP, "SIGHUP"},
};

// Built at compile time, so that the table of signals can stay constexpr and use the result as a
// name. With the three signals above it reads "SIGTERM, SIGINT, SIGHUP", 23 characters.
constexpr auto kStopSignalNames = [] {
  // The zero fill does more than initialise: the zero after the last name ends the string. Names
  // that outgrow the 64 places stop the build, since a constant expression may not write past the
  // array.
  std::array<char, 64> names{};
  std::size_t at = 0;
  for (const StopSignal& stop : kStopSignals) {
    // The comma makes both assignments one statement under the condition, so the separator goes
    // before every name but the first. Split into two statements without braces, the blank would
    // be written before the first name too.
    if (at != 0) names[at++] = ',', names[at++] = ' ';
    for (char c : stop.name) names[at++] = c;
  }
  return names;
}();

// The first name is made from the bare pointer on purpose: the view then ends at the first zero,
// after 23 characters, where one over the whole array would carry the fill into the output. The 10
// s in its detail repeats the default of insertGrace in SyncOptions.
constexpr std::array kSignals = {
    UsageItem{std::string_view(kStopSignalNames.data()),
              "stop after the page in flight, ending with 128 + N; a second one ends at once",
              "The first ends every other wait at once, start-up and index set-up included, gives a store "
              "that does not answer the page's insert 10 s, and logs \"SyncUserInfo stopped\". SIGHUP: the "
              "terminal closed. One that the job's parent left ignored stays ignored (SIGHUP under nohup, "
              "SIGINT of a background job)."},
    UsageItem{"SIGPIPE", "ignored: the copy goes on when its output goes away"},
};

// Shown in the manual page only; HelpText leaves this table out. An item may name several paths,
// which then share one heading and one description.
constexpr std::array kFiles = {
    UsageItem{"/etc/orvik/orvik.env", "the two settings for the systemd service (owner orvik, mode 0600)"},
    UsageItem{"/etc/systemd/system/orvik@.service, orvik.timer, orvik-full.timer",
              "the daily run with --incremental (Monday to Saturday) and the weekly one with --resume "
              "(Sunday)"},
};

// The 130000 and 10000 of the description repeat kStartSkip and kPageSize of the service as text,
// so a change there must be made here too. The synopsis is likewise written by hand and does not
// follow the options table.
constexpr Usage kUsage{
    .synopsis =
        "orvik [--resume | --incremental | --verify] [--no-progress] [--metrics-file PATH] [--metrics-push "
        "URL] | --help | "
        "--version",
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
    // The escapes go into a separate string, so a backslash added here is never read again and
    // escaped twice.
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else {
      out += c;
    }
  }
  // Done after the loop, or the backslash of this zero-width mark would itself be escaped. Only
  // the start of the text is looked at, so a text must hold no line break: a dot opening a later
  // line would be taken as a request.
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
    // The 1 is the blank that would join the word to the line. For the description at width 90,
    // the line up to "first" has 85 characters; "130000" would make it 92, so it opens the next
    // line. A word longer than the width stands alone, uncut, and the test for an empty line keeps
    // an empty line from being put out before it.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      out += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + std::string(word);
  }
  // The last line is still pending when the words run out. The result ends with a line break even
  // for an empty text.
  return out + line + "\n";
}

void helpSection(std::string& out, std::string_view title, std::span<const UsageItem> items) {
  out += fmt::format("\n{}:\n", title);
  constexpr std::size_t kColumn = 22;
  for (const auto& item : items) {
    // Strictly less, so that at least one blank parts name and text. "--metrics-file PATH" has 19
    // characters and gets three blanks; "ORVIK_METRICS_PUSH_URL" has exactly 22 and takes a line
    // of its own.
    if (item.name.size() < kColumn) {
      out += fmt::format("  {:<{}}{}\n", item.name, kColumn, item.text);
    } else {
      // The empty string padded to the column indents the text, so it starts under the texts of
      // the shorter names.
      out += fmt::format("  {}\n  {:<{}}{}\n", item.name, "", kColumn, item.text);
    }
  }
}

// An item's one-line text as the sentence that opens its paragraph in the manual page:
// "show the version" reads "Show the version.", so that the detail after it reads on.
std::string sentence(std::string_view text) {
  std::string out(text);
  // Only a to z is changed, so a text that opens with an option, such as "--verify could not check
  // every account", keeps its first word as it is typed.
  if (!out.empty() && out.front() >= 'a' && out.front() <= 'z')
    out.front() = static_cast<char>(out.front() - 'a' + 'A');
  if (!out.empty() && out.back() != '.') out += '.';
  return out;
}

// Writes each item as a tagged paragraph: .TP takes the next line, the bold name, as its tag. The
// detail follows on its own input line, and roff fills both into one paragraph. Text and detail
// are escaped separately because each opens a line, where a leading dot would count as a request.
// The title is written unescaped.
void manSection(std::string& out, std::string_view title, std::span<const UsageItem> items) {
  out += fmt::format(".SH {}\n", title);
  for (const auto& item : items) {
    out += fmt::format(".TP\n.B {}\n{}\n", roff(item.name), roff(sentence(item.text)));
    if (!item.detail.empty()) out += roff(item.detail) + "\n";
  }
}

}  // namespace

const Usage& JobUsage() { return kUsage; }

// The span points into a table that lives as long as the program, so a caller may keep it.
std::span<const StopSignal> StopSignals() { return kStopSignals; }

// Repeats the write after a short one, with what is left. An error or a zero count ends it without
// a word to the caller, who cannot tell that the text was cut.
void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Control characters become visible escapes, so a text from outside cannot break the line or steer
// the terminal: a line feed comes out as the four characters \x0a. A backslash already in the text
// stays as it is, so the result is for reading, not for decoding.
std::string OneLine(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  // Unsigned, because where char is signed the bytes of UTF-8 letters would be negative, fall
  // below 0x20 and be escaped.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) {
      line += fmt::format("\\x{:02x}", c);
    } else {
      line += static_cast<char>(c);
    }
  }
  return line;
}

// Only the description is wrapped; each item's text stays on one line however long, so new texts
// should be kept short. The blank line before each section comes from helpSection.
std::string HelpText() {
  std::string out = fmt::format("usage: {}\n\n{}", kUsage.synopsis, wrapped(kUsage.description, 90));
  helpSection(out, "options", kUsage.options);
  helpSection(out, "settings", kUsage.settings);
  helpSection(out, "exit status", kUsage.statuses);
  helpSection(out, "signals", kUsage.signals);
  return out;
}

// Returns roff source for a page in section 1, its date field left empty. Texts from the tables
// and the version pass through roff(), so a version such as 1.0-rc is written 1.0\-rc.
std::string ManPage(std::string_view version) {
  std::string out = fmt::format(".TH ORVIK 1 \"\" \"orvik {}\" \"User Commands\"\n", roff(version));
  // This line is roff already and must not be escaped again: the \- between name and summary is
  // the form that manual indexers look for.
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
