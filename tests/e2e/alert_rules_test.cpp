// The alerting rules of deploy/ against the figures real runs leave behind. Each run's metrics
// file is taken as a scrape of the node exporter would see it, replayed on promtool's test
// clock (the run starting at 1 h), and every rule must fire exactly when it should, and no other.
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "tests/e2e/copy_run.hpp"
#include "tests/support/prometheus.hpp"

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;

using Labels = std::map<std::string, std::string>;

const std::string kRules = std::string(ORVIK_SOURCE_DIR) + "/deploy/orvik.rules.yml";
// The labels a scrape of the node exporter adds.
const Labels kScrape = {{"job", "node"}, {"instance", "orvik-host:9100"}};

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// When the rules are evaluated, on the test clock: just after the run, after 6 h, after 37 h.
constexpr const char* kSoon = "1h10m";
constexpr const char* kLater = "7h";
constexpr const char* kDayAndAHalfLater = "38h";
const std::vector<std::string> kTimes = {kSoon, kLater, kDayAndAHalfLater};

const std::map<std::string, std::string> kSeverity = {{"OrvikRunFailed", "warning"},
                                                      {"OrvikNoRecentSuccess", "critical"},
                                                      {"OrvikNeverSucceeded", "critical"},
                                                      {"OrvikVerifyFoundGaps", "warning"},
                                                      {"OrvikRunNeverEnded", "critical"}};

// One alert firing at one time, with the labels of its series (the scrape's come with them).
struct Fired {
  std::string at;
  std::string alert;
  Labels labels;
};

std::string yamlMap(const Labels& labels) {
  std::string out = "{";
  for (const auto& [name, value] : labels)
    out += fmt::format("{}{}: \"{}\"", out.size() > 1 ? ", " : "", name, value);
  return out + "}";
}

// The samples of a metrics file as promtool input series, constant over 50 h. Timestamps are
// moved onto the test clock, where the run started at 1 h.
std::string inputSeries(const std::string& file) {
  const auto started = Sample(file, "orvik_last_run_start_timestamp_seconds", {});
  EXPECT_TRUE(started) << file;
  std::string out;
  std::istringstream lines(file);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    const auto space = line.rfind(' ');
    std::string series = line.substr(0, space);
    double value = std::stod(line.substr(space + 1));
    const std::string name = series.substr(0, series.find('{'));
    if (name.ends_with("_timestamp_seconds")) value = value - started.value_or(0) + 3600;
    std::string scrape;
    for (const auto& [label, text] : kScrape)
      scrape += fmt::format("{}{}=\"{}\"", scrape.empty() ? "" : ",", label, text);
    series = series.find('{') == std::string::npos ? series + "{" + scrape + "}"
                                                   : series.substr(0, series.size() - 1) + "," + scrape + "}";
    out += fmt::format("      - series: '{}'\n        values: '{}x3000'\n", series, value);
  }
  return out;
}

// A promtool test of one run's file: at every time, every rule fires exactly as `fired` says.
std::string ruleTest(const std::string& name, const std::string& file, const std::vector<Fired>& fired) {
  std::string out =
      fmt::format("  - name: \"{}\"\n    interval: 1m\n    input_series:\n{}    alert_rule_test:\n", name,
                  inputSeries(file));
  for (const auto& at : kTimes) {
    for (const auto& [alert, severity] : kSeverity) {
      out += fmt::format("      - eval_time: {}\n        alertname: {}\n        exp_alerts:", at, alert);
      std::string alerts;
      for (const auto& f : fired) {
        if (f.at != at || f.alert != alert) continue;
        Labels labels = kScrape;
        labels.insert(f.labels.begin(), f.labels.end());
        labels.emplace("severity", severity);
        alerts += fmt::format("\n          - exp_labels: {}", yamlMap(labels));
      }
      out += alerts.empty() ? " []\n" : alerts + "\n";
    }
  }
  return out;
}

// What `promtool test rules` said and its exit status.
std::pair<std::string, int> promtool(const std::string& testFile) {
  FILE* pipe = ::popen(fmt::format("promtool test rules '{}' 2>&1", testFile).c_str(), "r");
  std::string said;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) said.append(buffer, n);
  const int status = ::pclose(pipe);
  return {said, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

class AlertRules : public CopyRun {
 protected:
  void TearDown() override {
    fs::remove_all(folder_);
    CopyRun::TearDown();
  }

  // A run writing the metrics file, `signal` sent to it when its third page begins; the file
  // as the run left it.
  std::string runLeaving(std::vector<std::string> args, int signal = 0, int expectStatus = 0) {
    args.insert(args.end(), {"--metrics-file", file()});
    RunOptions options{.args = args};
    bool sent = false;
    if (signal != 0) {
      options.onLine = [&sent, signal](int pid, const std::string& line) {
        if (!sent && line == fmt::format("begin skip: {}", kStart + 20000)) sent = ::kill(pid, signal) == 0;
      };
    }
    RunResult r = run(options);
    EXPECT_EQ(signal != 0, sent);
    if (signal == SIGKILL) {
      EXPECT_EQ(r.signal, SIGKILL) << r.out;
    } else {
      EXPECT_EQ(r.status, expectStatus) << r.out;
    }
    return readFile(file());
  }

  std::string file() const { return folder_ + "/orvik.prom"; }

  const std::string folder_ = [] {
    const std::string folder = fs::temp_directory_path() / fmt::format("orvik-rules-{}", ::getpid());
    fs::create_directories(folder);
    return folder;
  }();
};

// The rules, as the README shows them, are the file's.
TEST(AlertRulesDoc, TheReadmeShowsTheRulesFile) {
  const std::string rules = readFile(kRules);
  ASSERT_FALSE(rules.empty());
  EXPECT_NE(readFile(std::string(ORVIK_SOURCE_DIR) + "/README.md").find("```yaml\n" + rules + "```"),
            std::string::npos);
}

TEST_F(AlertRules, EachRuleFiresExactlyWhenItShouldOnWhatRealRunsLeave) {
  seed(40000);
  const Labels copy = {{"mode", "copy"}}, resume = {{"mode", "resume"}}, verify = {{"mode", "verify"}};
  std::string tests;
  auto add = [&tests](const std::string& name, const std::string& file, const std::vector<Fired>& fired) {
    tests += ruleTest(name, file, fired);
  };
  add("the first copy, killed hard mid-run", runLeaving({}, SIGKILL),
      {{kLater, "OrvikRunNeverEnded", copy},
       {kDayAndAHalfLater, "OrvikRunNeverEnded", copy},
       {kDayAndAHalfLater, "OrvikNeverSucceeded", {}}});
  add("a resume that succeeds", runLeaving({"--resume"}), {{kDayAndAHalfLater, "OrvikNoRecentSuccess", {}}});
  // A copy over the stored registrations fails on their keys.
  add("a copy that fails", runLeaving({}, 0, 1),
      {{kSoon, "OrvikRunFailed", copy},
       {kLater, "OrvikRunFailed", copy},
       {kDayAndAHalfLater, "OrvikRunFailed", copy},
       {kDayAndAHalfLater, "OrvikNoRecentSuccess", {}}});
  add("a resume that is stopped", runLeaving({"--resume"}, SIGTERM, 128 + SIGTERM),
      {{kSoon, "OrvikRunFailed", resume},
       {kLater, "OrvikRunFailed", resume},
       {kDayAndAHalfLater, "OrvikRunFailed", resume},
       {kDayAndAHalfLater, "OrvikNoRecentSuccess", {}}});
  add("a resume killed hard after a success", runLeaving({"--resume"}, SIGKILL),
      {{kLater, "OrvikRunNeverEnded", resume},
       {kDayAndAHalfLater, "OrvikRunNeverEnded", resume},
       {kDayAndAHalfLater, "OrvikNoRecentSuccess", {}}});
  for (int64_t id : {kStart + 7, kStart + 20001, kStart + 39999}) {
    stat_->DeleteMany("log_register", Bson::FromJson(fmt::format(R"({{"userId": {}}})", id)));
  }
  add("a verify that finds gaps", runLeaving({"--verify"}, 0, 1),
      {{kSoon, "OrvikVerifyFoundGaps", verify},
       {kLater, "OrvikVerifyFoundGaps", verify},
       {kDayAndAHalfLater, "OrvikVerifyFoundGaps", verify},
       {kDayAndAHalfLater, "OrvikNoRecentSuccess", {}}});
  add("the resume that repairs them", runLeaving({"--resume"}),
      {{kDayAndAHalfLater, "OrvikNoRecentSuccess", {}}});

  const std::string testFile = folder_ + "/rules_test.yml";
  std::ofstream(testFile) << fmt::format("rule_files:\n  - {}\nevaluation_interval: 1m\ntests:\n{}", kRules,
                                         tests);
  const auto [said, status] = promtool(testFile);
  std::cout << said;
  EXPECT_EQ(status, 0) << said;
  EXPECT_NE(said.find("SUCCESS"), std::string::npos) << said;
}

}  // namespace
}  // namespace orvik::testing
