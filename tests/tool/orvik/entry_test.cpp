// The entry's named steps: the store set-up, whose failure is logged once more in the entry's
// words and returned unchanged, and the usage that --help and the manual page share.
#include "tool/orvik/entry.hpp"

#include <cstdlib>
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
                                         {"SIGNALS", usage.signals, false},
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
      EXPECT_NE(page.find(".TP\n.B " + escaped(item.name) + "\n" + escaped(item.text) + "\n", at),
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

}  // namespace
}  // namespace orvik
