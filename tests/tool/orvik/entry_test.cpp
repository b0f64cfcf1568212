// The entry's named steps: the store set-up, whose failure is logged once more in the entry's
// words and returned unchanged, and the usage that --help and the manual page share.
#include "tool/orvik/entry.hpp"

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/log/log.hpp"
#include "tool/orvik/usage.hpp"

namespace orvik {
namespace {

TEST(InitMongoDBStep, LogsTheFailureLastAndReturnsIt) {
  ::setenv("ORVIK_USER_STORE_URL", "not a connection string", 1);
  std::vector<std::string> lines;
  auto previous = log::BaseLog().SetSink([&](std::string_view line) { lines.emplace_back(line); });
  model::InitFailure failure = initMongoDB();
  log::BaseLog().SetSink(previous);
  ::unsetenv("ORVIK_USER_STORE_URL");

  ASSERT_TRUE(failure);
  EXPECT_FALSE(failure.indexStop);
  const std::string err = "{\"err\": \"" + failure.err.Text() + "\"";
  const std::vector<std::string> messages = {"db connect parse err", "mgoDB connect err", "InitMongoDB err"};
  ASSERT_EQ(lines.size(), messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(messages[i]);
    EXPECT_NE(lines[i].find("\tERROR\t"), std::string::npos) << lines[i];
    EXPECT_NE(lines[i].find("\t" + messages[i] + "\t" + err), std::string::npos) << lines[i];
  }
  EXPECT_NE(lines[2].find("\torvik/entry.cpp:"), std::string::npos) << "the entry's own line: " << lines[2];
  EXPECT_NE(lines[2].find("\tInitMongoDB err\t" + err + "}\n"), std::string::npos)
      << "the error its only field";
}

}  // namespace
}  // namespace orvik

namespace orvik {
namespace {

// --help and the manual page come from the same tables: every item of every section stands in
// both, the page in man(7) form with its dashes escaped.
TEST(Usage, HelpAndManualPageSayTheSame) {
  const std::string help = HelpText(), page = ManPage("1.2.3");
  EXPECT_EQ(page.rfind(".TH ORVIK 1 \"\" \"orvik 1.2.3\" \"User Commands\"\n", 0), 0u) << page;
  const Usage& usage = JobUsage();
  EXPECT_NE(help.find(std::string(usage.synopsis)), std::string::npos);
  struct Section {
    std::string title;
    std::span<const UsageItem> items;
    bool inHelp;
  };
  const std::vector<Section> sections = {{"OPTIONS", usage.options, true},
                                         {"ENVIRONMENT", usage.settings, true},
                                         {"EXIT STATUS", usage.statuses, true},
                                         {"SIGNALS", usage.signals, true},
                                         {"FILES", usage.files, false}};
  auto escaped = [](std::string_view text) {
    std::string out;
    for (char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
  };
  for (const auto& section : sections) {
    SCOPED_TRACE(section.title);
    const auto at = page.find(".SH " + section.title + "\n");
    ASSERT_NE(at, std::string::npos);
    EXPECT_FALSE(section.items.empty());
    for (const auto& item : section.items) {
      SCOPED_TRACE(std::string(item.name));
      // The page's paragraph opens with the item's text as a sentence, before its detail.
      std::string opening(item.text);
      opening.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(opening.front())));
      if (opening.back() != '.') opening += '.';
      EXPECT_NE(page.find(".TP\n.B " + escaped(item.name) + "\n" + escaped(opening) + "\n", at),
                std::string::npos);
      if (section.inHelp) {
        EXPECT_NE(help.find(std::string(item.name)), std::string::npos);
      }
    }
  }
  for (const char* option : {"--resume", "--verify", "--no-progress", "--help", "--version"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
}

TEST(Usage, TheSignalsSectionNamesEverySignalTheJobStopsOn) {
  const std::string_view named = JobUsage().signals.front().name;
  std::vector<int> numbers;
  for (const StopSignal& stop : StopSignals()) {
    EXPECT_NE(named.find(stop.name), std::string_view::npos) << stop.name;
    numbers.push_back(stop.number);
  }
  EXPECT_EQ(numbers, (std::vector<int>{SIGTERM, SIGINT, SIGHUP}));
}

// What the README's tables hold for an item: its text and detail, as markdown shows them.
std::string readmeCell(const UsageItem& item) {
  std::string text = std::string(item.text) + (item.detail.empty() ? "" : ". " + std::string(item.detail));
  std::string out;
  for (char c : text) out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '|' ? "\\|" : std::string(1, c);
  return out;
}

TEST(Usage, TheReadmeTablesAreTheUsageTables) {
  std::ifstream file(ORVIK_SOURCE_DIR "/README.md");
  const std::string readme((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(readme.empty());
  for (const UsageItem& option : JobUsage().options) {
    const std::string row = "| `" + std::string(option.name) + "` | " + readmeCell(option) + " |\n";
    EXPECT_NE(readme.find(row), std::string::npos) << row;
  }
  for (const UsageItem& status : JobUsage().statuses) {
    const std::string row = "| " + std::string(status.name) + " | " + readmeCell(status) + " |\n";
    EXPECT_NE(readme.find(row), std::string::npos) << row;
  }
}

}  // namespace
}  // namespace orvik
