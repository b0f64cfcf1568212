// A run's metrics as monitoring reads them: through the node exporter's text-file collector and
// through a Pushgateway, both real servers, compared with what the run's own log says.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "tests/e2e/copy_run.hpp"
#include "tests/support/ports.hpp"
#include "tests/support/prometheus.hpp"

namespace orvik::testing {
namespace {

namespace fs = std::filesystem;

using Labels = std::map<std::string, std::string>;

// The size passed is one less than the zeroed buffer's, so the last byte stays zero and the string
// ends even when a long name is cut without a terminator. The result must equal the instance label
// of the pushed group.
std::string hostName() {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  return host;
}

// A field of the run's log line with this message: {"total": 155000, "present": 3} gives
// field("total") == 155000.
std::optional<int64_t> logField(const RunResult& r, std::string_view message, std::string_view field) {
  // The first line holding the message between two tabs decides. If the field is not on it, the
  // result is empty, and later lines with the same message are not looked at.
  for (const auto& line : r.OutLines()) {
    if (line.find("\t" + std::string(message) + "\t") == std::string::npos) continue;
    const auto at = line.find("\"" + std::string(field) + "\": ");
    if (at == std::string::npos) return std::nullopt;
    // The offset is the field name plus two quotes, a colon and a space. For "total" that is 5 + 4
    // = 9 characters, which lands on the first digit; stoll then stops at the comma or brace after
    // the number.
    return std::stoll(line.substr(at + field.size() + 4));
  }
  return std::nullopt;
}

// The level is matched together with its tabs, so the word WARN inside a message or a field is not
// counted.
int warnLines(const RunResult& r) {
  int n = 0;
  for (const auto& line : r.OutLines()) n += line.find("\tWARN\t") != std::string::npos ? 1 : 0;
  return n;
}

// The figures a run should show, each way.
struct Expected {
  // Value of the "mode" label: "copy", "verify" or "resume" in the tests below.
  std::string mode;
  // The process's exit status. Whether the run must show as a success is derived from it, so it is
  // not given separately.
  int status;
  std::map<std::string, int64_t> values;  // metric name without "orvik_last_run_" -> value
  // Phases that must have a duration sample. A phase that is shown but not listed here goes
  // unnoticed.
  std::vector<std::string> phases;
};

// The exporter, the gateway and the folder are shared by the whole suite, so figures and groups
// outlast a test. A test that reads them must either remove the old file and push anew, as
// runMeasured does, or start a gateway of its own. The folder must be left as it was found,
// because one test counts its entries.
class Metrics : public CopyRun {
 protected:
  static void SetUpTestSuite() {
    // The process number in the name keeps two test programs running at once from sharing a
    // folder.
    folder_ = new std::string(fs::temp_directory_path() / ("orvik-textfile-" + std::to_string(::getpid())));
    fs::create_directories(*folder_);
    gateway_ = new PrometheusServer(PrometheusServer::Pushgateway());
    exporter_ = new PrometheusServer(PrometheusServer::NodeExporter(*folder_));
  }
  static void TearDownTestSuite() {
    // The servers go before the folder the exporter was pointed at. The string is deleted last
    // because remove_all still reads it.
    delete gateway_;
    delete exporter_;
    fs::remove_all(*folder_);
    delete folder_;
  }

  static std::string file() { return *folder_ + "/orvik.prom"; }

  // A run with both ways, its metrics file removed first.
  RunResult runMeasured(std::vector<std::string> args, RunOptions options = {}) {
    // Without this, a run that wrote nothing would pass on the figures of the run before. It also
    // takes away the last success the file carried, so a test about carrying it cannot use this
    // method. Removing a file that does not exist is no error.
    fs::remove(file());
    args.insert(args.end(), {"--metrics-file", file(), "--metrics-push", gateway_->url()});
    // This replaces whatever the caller put in options.args; arguments have to come through the
    // first parameter.
    options.args = args;
    return run(options);
  }

  // Both servers show the expected figures, the gateway under this job and host.
  void expectShown(const Expected& e) {
    // The two ways differ only in labels: the file's samples are looked up by mode, the gateway's
    // also by the job and instance of their group.
    const Labels mode = {{"mode", e.mode}};
    const Labels pushed = {{"mode", e.mode}, {"job", "orvik"}, {"instance", hostName()}};
    // Both servers are read once, while this list is built, so the checks for one server all look
    // at the same text.
    for (const auto& [way, text, labels] : {std::tuple{"node exporter", exporter_->Metrics(), mode},
                                            std::tuple{"pushgateway", gateway_->Metrics(), pushed}}) {
      SCOPED_TRACE(way);
      EXPECT_EQ(Sample(text, "orvik_last_run_exit_status", labels), e.status) << text;
      // Success follows from the status: 0 gives 1, while a verify that found gaps (1) and a
      // stopped run (143) both give 0.
      EXPECT_EQ(Sample(text, "orvik_last_run_success", labels), e.status == 0 ? 1 : 0);
      // This holds for failed and stopped runs too: a run that ends in an orderly way must not
      // leave itself shown as going on.
      EXPECT_EQ(Sample(text, "orvik_last_run_in_progress", labels), 0);
      for (const auto& [name, value] : e.values) {
        // Sample gives an optional, and an empty one equals no number, so a missing metric fails
        // here just as a wrong value does.
        EXPECT_EQ(Sample(text, "orvik_last_run_" + name, labels), static_cast<double>(value)) << name;
      }
      const auto start = Sample(text, "orvik_last_run_start_timestamp_seconds", labels);
      const auto end = Sample(text, "orvik_last_run_end_timestamp_seconds", labels);
      // The dereferences below need both values. A failed ASSERT leaves only this method; the
      // calling test carries on after it.
      ASSERT_TRUE(start && end);
      EXPECT_LE(*start, *end);
      // The end must lie within two minutes of now, in seconds. A figure kept from an old run, or
      // one given in milliseconds, falls far outside.
      EXPECT_NEAR(*end,
                  std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(),
                  120);
      for (const auto& phase : e.phases) {
        // A fresh copy for each phase: emplace does not replace an existing key, so a shared map
        // would keep asking for the first phase.
        Labels withPhase = labels;
        withPhase.emplace("phase", phase);
        const auto took = Sample(text, "orvik_last_run_phase_duration_seconds", withPhase);
        ASSERT_TRUE(took) << phase;
        EXPECT_GT(*took, 0) << phase;
        // A phase is part of the run, so it can take no longer than the time from the run's start
        // to its end.
        EXPECT_LE(*took, *end - *start) << phase;
      }
    }
  }

  static std::string* folder_;
  static PrometheusServer* gateway_;
  static PrometheusServer* exporter_;
};

// The static members need these definitions outside the class. They stay null until SetUpTestSuite
// has run.
std::string* Metrics::folder_ = nullptr;
PrometheusServer* Metrics::gateway_ = nullptr;
PrometheusServer* Metrics::exporter_ = nullptr;

TEST_F(Metrics, ACopyShowsItsFiguresEveryPageAndAtTheEnd) {
  seed(25000);
  // Filled in from the callback while the run is going and checked after it. If the awaited line
  // never comes they stay empty, and the comparisons below fail.
  std::optional<double> walkedAfterFirstPage, inProgress, expected;
  RunResult r =
      runMeasured({}, {.onLine = [&](int, const std::string& line) {
                    // The line that opens the second page. By then the first page, accounts 130001
                    // to 140000, is done, so the exporter must already show 10000 walked.
                    if (line != "begin FindTolmUserInfo: 140000") return;
                    const std::string text = exporter_->Metrics();
                    walkedAfterFirstPage = Sample(text, "orvik_last_run_accounts_walked", {{"mode", "copy"}});
                    inProgress = Sample(text, "orvik_last_run_in_progress", {{"mode", "copy"}});
                    expected = Sample(text, "orvik_last_run_accounts_expected", {{"mode", "copy"}});
                  }});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(walkedAfterFirstPage, 10000);
  EXPECT_EQ(inProgress, 1);
  // The expected number counts the accounts after the starting position: 25000, not the 155000 of
  // the log's total.
  EXPECT_EQ(expected, 25000);
  // The log's total includes the skipped start, the metric does not: 155000 - 130000 = 25000. The
  // dereference relies on the status check above, since a run that failed may have no total line.
  const int64_t walked = *logField(r, "SyncUserInfo total:", "total") - kStart;
  expectShown({"copy",
               0,
               {{"accounts_walked", walked},
                {"accounts_copied", walked},
                {"accounts_present", 0},
                {"accounts_expected", 25000},
                {"index_conflicts", 0}},
               {"connect", "indexes", "copy"}});
  // A failed push is logged as a warning, so a count of zero also says that the pushes got
  // through.
  EXPECT_EQ(warnLines(r), 0) << r.out;

  // What the collector reads is the file, whole, readable by the exporter's own user, with no
  // part written left beside it.
  std::ifstream in(file());
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("# TYPE orvik_last_run_accounts_walked gauge\n"), std::string::npos)
      << text.str();
  EXPECT_NE(text.str().find("# HELP orvik_last_run_exit_status "), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(file().c_str(), &info), 0);
  // The mask drops the file type bits and keeps the permissions. 0644 lets users other than the
  // owner read the file.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  // Exactly one entry, the metrics file itself. A leftover from another test in this shared folder
  // would fail this as surely as a temporary file of the run.
  EXPECT_EQ(std::distance(fs::directory_iterator(*folder_), fs::directory_iterator()), 1);
}

// An old plain index under the name of a unique one the schema declares stays, and the run
// counts it.
TEST_F(Metrics, AnIndexConflictTheRunToleratedIsCounted) {
  seed(100);
  // The index has to exist before the run, which then finds the name channel_1 taken by an index
  // that is not unique.
  stat_->CreateIndex("channel_info", Bson::FromJson(R"({"channel": 1})"), "channel_1");
  RunResult r = runMeasured({});
  ASSERT_EQ(r.status, 0) << r.out;
  // The conflict is counted but costs nothing else: the status is 0 and the 100 accounts are
  // copied.
  expectShown(
      {"copy", 0, {{"index_conflicts", 1}, {"accounts_copied", 100}}, {"connect", "indexes", "copy"}});
}

TEST_F(Metrics, ResumeVerifyAFailureAndAStopEachShowWhatTheirLogSays) {
  seed(25000);
  ASSERT_EQ(run().status, 0);
  // The gaps are the first account of the first page, the first of the second page and the very
  // last account, so both page edges and the end of the walk are covered.
  for (int64_t id : {130001, 140001, 155000}) {
    // Doubled braces are how fmt writes a single one: the filter becomes {"userId": 130001}.
    stat_->DeleteMany("log_register", Bson::FromJson(fmt::format(R"({{"userId": {}}})", id)));
  }

  RunResult verified = runMeasured({"--verify"});
  EXPECT_EQ(verified.status, 1) << verified.out;
  // Most figures are compared with the log line, not with constants, so this shows that the
  // metrics and the log agree, whatever they say.
  expectShown({"verify",
               1,
               {{"accounts_walked", *logField(verified, "SyncUserInfo verify:", "checked")},
                {"accounts_missing", *logField(verified, "SyncUserInfo verify:", "missing")},
                {"accounts_duplicated", *logField(verified, "SyncUserInfo verify:", "duplicated")},
                {"registrations_orphaned", *logField(verified, "SyncUserInfo verify:", "orphaned")}},
               {"connect", "walk"}});
  // Ties the log itself to the three registrations removed above; agreement alone would also hold
  // if log and metrics were wrong in the same way.
  EXPECT_EQ(*logField(verified, "SyncUserInfo verify:", "missing"), 3);

  RunResult resumed = runMeasured({"--resume"});
  ASSERT_EQ(resumed.status, 0) << resumed.out;
  const int64_t present = *logField(resumed, "SyncUserInfo total:", "present");
  // Of the 25000 accounts, 24997 were still registered. The walk passes over them and copies the
  // other three.
  EXPECT_EQ(present, 25000 - 3);
  expectShown({"resume",
               0,
               {{"accounts_walked", *logField(resumed, "SyncUserInfo total:", "total") - kStart},
                {"accounts_present", present},
                {"accounts_copied", 3}},
               {"connect", "indexes", "copy"}});
  // The push replaced the group: the gaps the verify found went with it.
  EXPECT_FALSE(Sample(gateway_->Metrics(), "orvik_last_run_accounts_missing", {{"job", "orvik"}}))
      << gateway_->Metrics();

  // A plain copy fails on registrations that are already stored, so the store is emptied before
  // the run that is to be stopped.
  stat_->Drop();
  RunResult stopped = runMeasured({}, {.onLine = [&](int pid, const std::string& line) {
                                    // Sent while the second page is under way. The run is expected
                                    // to end with 128 + 15 = 143.
                                    if (line == "begin skip: 140000") ::kill(pid, SIGTERM);
                                  }});
  ASSERT_EQ(stopped.status, 143) << stopped.out;
  // The position is taken from the log and not fixed here. A stop at 150000, for example, must
  // show 150000 - 130000 = 20000 accounts walked and copied.
  const int64_t stoppedAt = *logField(stopped, "SyncUserInfo stopped", "skip");
  expectShown({"copy",
               143,
               {{"accounts_walked", stoppedAt - kStart}, {"accounts_copied", stoppedAt - kStart}},
               {"connect", "indexes", "copy"}});
}

TEST_F(Metrics, AFailedCopyShowsHowFarItGot) {
  // Account 145000 lies in the second page, 140001 to 150000. The run fails on that page, so only
  // the first page's 10000 accounts count as walked and copied.
  seedWithNullCreatedAt(25000, 145000);
  RunResult r = runMeasured({});
  ASSERT_EQ(r.status, 1) << r.out;
  expectShown(
      {"copy", 1, {{"accounts_walked", 10000}, {"accounts_copied", 10000}}, {"connect", "indexes", "copy"}});
}

TEST_F(Metrics, AGatewayThatIsDownOrSilentCostsOneWarningAndNothingElse) {
  seed(5000);
  // Declared outside the loop, so the listener lives through both cases and its port stays taken.
  const SilentListener silent;
  ASSERT_NE(silent.port(), 0);
  struct Case {
    std::string name;
    std::string url;
    std::string says;
    // Seconds the push may take in this case, to which the check at the end adds 3 for a slow
    // machine: 4 in all for the closed port, 9 for the listener that does not answer.
    double within;
  };
  const std::vector<Case> cases = {
      {"down", fmt::format("http://127.0.0.1:{}", ClosedLoopbackPort()), "could not be reached", 1.0},
      {"silent", fmt::format("http://127.0.0.1:{}", silent.port()), "did not answer within 5000 ms", 6.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The second case copies the same accounts again and would otherwise fail on duplicates, not
    // on the gateway.
    stat_->Drop();
    std::optional<std::chrono::steady_clock::time_point> copied;
    int pid = 0;
    RunResult r = run({.args = {"--metrics-push", c.url},
                       .onLine =
                           [&copied](int, const std::string& line) {
                             // The total is logged once the copy is done, so its arrival starts
                             // the clock for the push that follows.
                             if (line.find("\tSyncUserInfo total:\t") != std::string::npos)
                               copied = std::chrono::steady_clock::now();
                           },
                       .onStart = [&pid](int p) { pid = p; }});
    // A run that ends without its exit handlers (a push left running) leaves no counters file
    // of the driver behind.
    EXPECT_FALSE(fs::exists("/dev/shm/mongoc-" + std::to_string(pid)));
    // Stops here if no total was seen, because the next statement dereferences the time.
    ASSERT_TRUE(copied) << r.out;
    // From the copy's last line to the end of the process: the push, which waits its bound at most.
    const double ended = std::chrono::duration<double>(std::chrono::steady_clock::now() - *copied).count();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(warnLines(r), 1) << r.out;
    EXPECT_NE(r.out.find("\tmetrics push failed\t{\"err\": \"the Pushgateway " + c.says), std::string::npos)
        << r.out;
    // The copy is complete although its figures reached nobody.
    EXPECT_EQ(stat_->Count("log_register"), 5000);
    EXPECT_LT(ended, c.within + 3) << "the run waited for the gateway past the push's bound";
  }
}

// The last success of each mode outlives the runs that fail after it, in the file and in the
// gateway's group, and every run names the version that wrote its figures.
TEST_F(Metrics, TheLastSuccessOutlivesAFailedRunAndTheBuildIsNamed) {
  seed(100);
  fs::remove(file());
  // These runs go through run() and not runMeasured, which would remove the file between them and
  // with it the success to be carried over.
  const std::vector<std::string> measured = {"--metrics-file", file(), "--metrics-push", gateway_->url()};
  auto args = measured;
  args.push_back("--resume");
  ASSERT_EQ(run({.args = args}).status, 0);
  auto read = [] {
    std::ifstream in(file());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  const auto succeeded = Sample(read(), "orvik_last_success_timestamp_seconds", {{"mode", "resume"}});
  // Both values have to exist: two empty optionals compare equal, and the checks below would then
  // pass with nothing shown.
  ASSERT_TRUE(succeeded) << read();
  EXPECT_EQ(succeeded, Sample(read(), "orvik_last_run_end_timestamp_seconds", {{"mode", "resume"}}));
  // A copy over the stored registrations fails on duplicate keys.
  RunResult failed = run({.args = measured});
  ASSERT_EQ(failed.status, 1) << failed.out;
  for (const auto& [way, text] : {std::pair{"file", read()}, std::pair{"gateway", gateway_->Metrics()}}) {
    SCOPED_TRACE(way);
    EXPECT_EQ(Sample(text, "orvik_last_run_success", {{"mode", "copy"}}), 0) << text;
    // The latest run was a copy, yet the resume's time must still be there, unchanged.
    EXPECT_EQ(Sample(text, "orvik_last_success_timestamp_seconds", {{"mode", "resume"}}), succeeded) << text;
    EXPECT_EQ(Sample(text, "orvik_build_info", {{"version", ORVIK_VERSION}}), 1) << text;
  }
}

// With the push alone, the group the gateway holds is where the last success is carried from.
TEST_F(Metrics, APushAloneCarriesTheLastSuccessFromTheGatewaysGroup) {
  seed(100);
  // A gateway of its own: the shared one may hold a group from an earlier test, and a success
  // found there would prove nothing about these runs.
  PrometheusServer gateway = PrometheusServer::Pushgateway();
  const Labels resume = {{"mode", "resume"}, {"job", "orvik"}, {"instance", hostName()}};
  RunResult resumed = run({.args = {"--metrics-push", gateway.url(), "--resume"}});
  ASSERT_EQ(resumed.status, 0) << resumed.out;
  const auto succeeded = Sample(gateway.Metrics(), "orvik_last_success_timestamp_seconds", resume);
  ASSERT_TRUE(succeeded) << gateway.Metrics();
  // The second failure matters most: the group it reads was written by a failed run, so the time
  // has to survive being carried a second time.
  for (int failedRuns = 1; failedRuns <= 2; ++failedRuns) {
    RunResult failed = run({.args = {"--metrics-push", gateway.url()}});
    ASSERT_EQ(failed.status, 1) << failed.out;
    EXPECT_EQ(warnLines(failed), 0) << failed.out;
    const std::string text = gateway.Metrics();
    EXPECT_EQ(Sample(text, "orvik_last_run_success", {{"mode", "copy"}}), 0) << text;
    EXPECT_EQ(Sample(text, "orvik_last_success_timestamp_seconds", resume), succeeded) << failedRuns << text;
  }
}

// The suite's gateway keeps its groups in memory alone: one started after it holds nothing of
// what was pushed to it, and no system file is read or written.
TEST_F(Metrics, TheSuitesGatewayKeepsNothingOnDisk) {
  seed(100);
  {
    PrometheusServer first = PrometheusServer::Pushgateway();
    ASSERT_EQ(run({.args = {"--metrics-push", first.url()}}).status, 0);
    // Shows that the push arrived; otherwise its absence from the next gateway would say nothing.
    // The block's end then destroys this gateway before the next one starts.
    ASSERT_TRUE(Sample(first.Metrics(), "orvik_last_run_success", {{"job", "orvik"}}));
  }
  PrometheusServer next = PrometheusServer::Pushgateway();
  EXPECT_FALSE(Sample(next.Metrics(), "orvik_last_run_success", {{"job", "orvik"}})) << next.Metrics();
}

TEST_F(Metrics, AFileThatCannotBeWrittenIsRefusedBeforeAnythingIsContacted) {
  const std::string plainFile = *folder_ + "/not-a-folder";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the link to it is made.
  std::ofstream(plainFile) << "x";
  // Things that are no regular file, in the test's own folder; each must still be there after.
  fs::create_symlink(plainFile, *folder_ + "/link.prom");
  // Opening a pipe for writing normally blocks until somebody reads it, so a run that tried to
  // write here could hang instead of refusing.
  ASSERT_EQ(::mkfifo((*folder_ + "/pipe.prom").c_str(), 0600), 0);
  // A device node takes root, which the suite normally runs as.
  const bool device = ::mknod((*folder_ + "/null.prom").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    std::string says;
  };
  // The settings are given in turn as an option with a space, an option with an equals sign and an
  // environment variable, so the refusals are checked whichever way a value comes in.
  const std::vector<Case> cases = {
      {"no such folder",
       {},
       {"--metrics-file", "/nonexistent/orvik/m.prom"},
       "the metrics file's folder /nonexistent/orvik cannot be written: No such file or directory"},
      {"a file for a folder",
       {{"ORVIK_METRICS_FILE", plainFile + "/m.prom"}},
       {},
       "the metrics file's folder " + plainFile + " cannot be written: Not a directory"},
      {"a folder for the file",
       {},
       {"--metrics-file=" + *folder_},
       "the metrics file " + *folder_ + " is a folder: name a file in it"},
      {"a symbolic link",
       {},
       {"--metrics-file", *folder_ + "/link.prom"},
       "the metrics file " + *folder_ +
           "/link.prom is a symbolic link, not a regular file: name a file of its own"},
      {"a pipe",
       {},
       {"--metrics-file", *folder_ + "/pipe.prom"},
       "the metrics file " + *folder_ + "/pipe.prom is a pipe, not a regular file: name a file of its own"},
      {"a device (the null device's numbers)",
       {},
       {"--metrics-file", *folder_ + "/null.prom"},
       "the metrics file " + *folder_ + "/null.prom is a device, not a regular file: name a file of its own"},
      {"a gateway address that is no URL",
       {},
       {"--metrics-push", "127.0.0.1:9091"},
       "the Pushgateway address is refused: it is not a URL: give it as http://host:port"},
      {"a password is never repeated",
       {{"ORVIK_METRICS_PUSH_URL", "ftp://u:s3cret@h:1"}},
       {},
       "the Pushgateway address is refused: its scheme is not http or https"},
  };
  // Stores that would refuse a connection: a refusal must come before any attempt.
  const std::string closed = fmt::format("mongodb://127.0.0.1:{}/x", ClosedLoopbackPort());
  for (const auto& c : cases) {
    // Without the right to make device nodes the case is left out; the path would then not exist
    // and could not be refused as a device.
    if (c.name.starts_with("a device") && !device) continue;
    SCOPED_TRACE(c.name);
    auto env = c.env;
    env.emplace("ORVIK_USER_STORE_URL", closed);
    env.emplace("ORVIK_STAT_STORE_URL", closed);
    // The refusal has to be the same for a copy and for --verify.
    for (const auto& verify : {false, true}) {
      auto args = c.args;
      if (verify) args.push_back("--verify");
      RunResult r = RunOrvik(env, {.args = args});
      EXPECT_EQ(r.status, 1);
      // Nothing on standard output: the refusal comes before the run's first log line. Standard
      // error is compared whole, so the one line is all there may be.
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "orvik: " + c.says + "\n");
      EXPECT_EQ(r.err.find("s3cret"), std::string::npos);
    }
  }
  // is_symlink looks at the link itself, so this fails if the run replaced the link with a regular
  // file.
  EXPECT_TRUE(fs::is_symlink(*folder_ + "/link.prom"));
  EXPECT_TRUE(fs::is_fifo(*folder_ + "/pipe.prom"));
  EXPECT_TRUE(!device || fs::is_character_file(*folder_ + "/null.prom"));
  // Leaves the shared folder as it was, which the test that counts its entries relies on. Removing
  // the link does not remove its target, and a device that was not made is simply not found.
  for (const char* name : {"/link.prom", "/pipe.prom", "/null.prom"}) fs::remove(*folder_ + name);
  fs::remove(plainFile);
}

TEST_F(Metrics, SettingsGiveWhatTheOptionsGiveAndAnEmptyOneIsRefused) {
  seed(5000);
  // This run bypasses runMeasured, so the old file has to be removed here for the figures to be
  // this run's own.
  fs::remove(file());
  RunResult r = RunOrvik({{"ORVIK_USER_STORE_URL", StoreUrl(users_->database())},
                          {"ORVIK_STAT_STORE_URL", StoreUrl(stat_->database())},
                          {"ORVIK_METRICS_FILE", file()},
                          {"ORVIK_METRICS_PUSH_URL", gateway_->url()}});
  ASSERT_EQ(r.status, 0) << r.out;
  expectShown({"copy", 0, {{"accounts_walked", 5000}}, {"connect", "indexes", "copy"}});

  for (const char* setting : {"ORVIK_METRICS_FILE", "ORVIK_METRICS_PUSH_URL"}) {
    // No store address is given either, yet the message must be about the empty metrics setting.
    RunResult empty = RunOrvik({}, {.emptySettings = {setting}});
    EXPECT_EQ(empty.status, 1);
    EXPECT_EQ(empty.out, "");
    EXPECT_EQ(empty.err, fmt::format("orvik: {} is set but empty: give it a value, or unset it\n", setting));
  }
}

}  // namespace
}  // namespace orvik::testing
