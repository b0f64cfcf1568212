// The job as an operator runs it: arguments, refusals, a user store changing under the run,
// resumed re-runs, bad accounts, signals and a lost output.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/copy_run.hpp"

namespace orvik::testing {
namespace {

using mongos::Bson;

// Keeps the order of the given documents and any duplicates, so a comparison with idRange fails on
// a missing, a repeated and a misplaced account alike.
std::vector<int64_t> userIds(const std::vector<Bson>& registrations) {
  std::vector<int64_t> ids;
  for (const auto& r : registrations) ids.push_back(mongos::ReadM(r.get())["userId"].As<int64_t>());
  return ids;
}

// Both ends are included: idRange(130001, 155000) holds 25000 numbers. It is empty when `to` is
// below `from`.
std::vector<int64_t> idRange(int64_t from, int64_t to) {
  std::vector<int64_t> ids;
  for (int64_t id = from; id <= to; ++id) ids.push_back(id);
  return ids;
}

// Looks through standard output as a whole and not line by line; standard error is not searched.
bool hasLine(const RunResult& r, const std::string& part) { return r.out.find(part) != std::string::npos; }

// Stop signals over and over from the closing total on, while the run ends by itself and its
// exit handlers run: the run ends with its own status or the stop's, never by another signal.
TEST_F(CopyRun, StopSignalsWhileTheRunEndsByItselfLeaveItsStatusClean) {
  seed(3000);
  // Whether a signal falls into the short time of the exit handlers is a matter of chance, so the
  // run is repeated.
  constexpr int kRuns = 12;
  for (int i = 0; i < kRuns; ++i) {
    // Declared outside the callback, so the thread can go on signalling after the last line was
    // delivered and can be joined once the run is over.
    std::thread signaller;
    // With --resume every round can end with 0: the first one stores the accounts and later ones
    // find them present, where a plain copy would fail on duplicates.
    RunResult r = run({.args = {"--resume"}, .onLine = [&signaller](int pid, const std::string& line) {
                         if (line.find("SyncUserInfo total:") == std::string::npos) return;
                         // Until the process is gone: kill fails once it has been reaped.
                         signaller = std::thread([pid] {
                           while (::kill(pid, SIGTERM) == 0)
                             std::this_thread::sleep_for(std::chrono::microseconds(200));
                         });
                       }});
    // The thread exists only if the total was seen. It has to be joined, because destroying a
    // running std::thread ends the whole test program.
    if (signaller.joinable()) signaller.join();
    SCOPED_TRACE("run " + std::to_string(i) + ": " + r.err);
    EXPECT_EQ(r.signal, 0) << "ended by signal " << r.signal;
    // Either the run finished before a signal counted, or a signal stopped it in the ordinary way
    // with 128 + 15 = 143. Any other status would come from an exit that was disturbed.
    EXPECT_TRUE(r.status == 0 || r.status == 128 + SIGTERM) << "status " << r.status;
    EXPECT_NE(r.out.find("SyncUserInfo total:"), std::string::npos);
  }
}

// A signal the job's parent left ignored stays ignored, as a shell's children keep it: under
// nohup a hangup does not stop the run; a stop signal that is not ignored still does.
TEST_F(CopyRun, ASignalItsParentLeftIgnoredStaysIgnored) {
  seed(30000);
  // The second round finds the accounts already registered. --resume still walks them, so the same
  // page line appears and the signal is sent again.
  for (int ignored : {SIGHUP, SIGINT}) {
    SCOPED_TRACE(ignored == SIGHUP ? "SIGHUP ignored (nohup)" : "SIGINT ignored (a background job)");
    RunResult r = run({.args = {"--resume"},
                       .onLine =
                           [ignored](int pid, const std::string& line) {
                             // Sent at the start of the second of three pages, so a run that did
                             // obey the signal would have work left and could not reach its total.
                             if (line.rfind("begin FindTolmUserInfo: 140000", 0) == 0) ::kill(pid, ignored);
                           },
                       .ignoredSignals = {ignored}});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0) << r.err;
    // 130000 skipped and 30000 walked give 160000. The text ends at the comma because the count
    // that follows differs between the rounds.
    EXPECT_NE(r.out.find("SyncUserInfo total:\t{\"total\": 160000,"), std::string::npos) << r.out;
  }
  // SIGTERM is not ignored there: it stops the run.
  RunResult stopped = run({.args = {"--resume"},
                           .onLine =
                               [](int pid, const std::string& line) {
                                 if (line.rfind("begin FindTolmUserInfo: 140000", 0) == 0)
                                   ::kill(pid, SIGTERM);
                               },
                           .ignoredSignals = {SIGHUP}});
  // Only SIGHUP was ignored for this run, so the termination signal has its usual effect: 128 + 15
  // = 143.
  EXPECT_EQ(stopped.status, 128 + SIGTERM);
}

// Under systemd with its output to the journal, each log line carries its level as the
// journal's priority in front of its unchanged text; nothing changes elsewhere.
TEST_F(CopyRun, OnTheJournalEachLogLineCarriesItsLevelAsItsPriority) {
  seed(10);
  // A copy logs its total (INFO); the same copy again meets duplicate keys (ERROR lines).
  for (bool journal : {true, false}) {
    SCOPED_TRACE(journal ? "on the journal" : "JOURNAL_STREAM names another stream");
    // Gives both settings the same start: the first round copies into an empty store, the second
    // meets what the first one stored.
    stat_->Drop();
    // Counts the lines of each level over both rounds. The checks inside the loop run only for
    // lines that exist, so the counts at the end make sure there were some.
    std::map<std::string, int> seen;
    for (int round = 0; round < 2; ++round) {
      RunResult r = RunOrvik({{"ORVIK_USER_STORE_URL", StoreUrl(users_->database())},
                              {"ORVIK_STAT_STORE_URL", StoreUrl(stat_->database())}},
                             {.journalStream = journal, .journalElsewhere = !journal});
      for (const auto& line : r.OutLines()) {
        for (const auto& [level, priority] : {std::pair{"ERROR", "<3>"}, std::pair{"INFO", "<6>"}}) {
          if (line.find(std::string("\t") + level + "\t") == std::string::npos) continue;
          ++seen[level];
          // rfind with position 0 asks whether the line starts with the text. A log line begins
          // with its timestamp, whose first digit is 2, so it must start with "<6>2" for INFO on
          // the journal and with plain "2" elsewhere.
          EXPECT_EQ(line.rfind(journal ? std::string(priority) + "2" : "2", 0), 0u) << line;
        }
        // The lines left over carry neither level, such as the page lines. They must not get a
        // priority even on the journal.
        if (line.find("\tERROR\t") == std::string::npos && line.find("\tINFO\t") == std::string::npos) {
          EXPECT_NE(line.front(), '<') << "the job's own lines stay as they are: " << line;
        }
      }
    }
    EXPECT_GT(seen["ERROR"], 0);
    EXPECT_GT(seen["INFO"], 0);
  }
}

TEST_F(CopyRun, ArgumentsOtherThanTheJobsOwnContactNothing) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;  // start of standard output
    std::string err;  // start of standard error
  };
  // Two rules show in these cases. Control characters come back spelled out, a line feed as \x0a,
  // so an argument cannot drive the terminal. And the order of two conflicting options in the
  // message need not be the order given: --verify --incremental is answered with --incremental
  // first.
  const std::vector<Case> cases = {
      {{"--help"},
       0,
       "usage: orvik [--resume | --incremental | --verify] [--no-progress] [--metrics-file PATH] "
       "[--metrics-push URL] | "
       "--help | --version\n",
       ""},
      {{"--version"}, 0, "orvik " ORVIK_VERSION "\n", ""},
      {{"x"}, 64, "", "orvik: unknown argument 'x'\nTry 'orvik --help' for the arguments it takes.\n"},
      {{"--resume", "--help"}, 64, "", "orvik: '--help' takes no other argument\n"},
      {{"-h"}, 64, "", "orvik: unknown argument '-h'\n"},
      {{"--bogus\n\x1b[2J"}, 64, "", "orvik: unknown argument '--bogus\\x0a\\x1b[2J'\n"},
      {{"--resume", "--verify"}, 64, "", "orvik: '--resume' and '--verify' cannot go together\n"},
      {{"--incremental", "--resume"}, 64, "", "orvik: '--incremental' and '--resume' cannot go together\n"},
      {{"--verify", "--incremental"}, 64, "", "orvik: '--incremental' and '--verify' cannot go together\n"},
      {{"--incremental", "--incremental"}, 64, "", "orvik: '--incremental' given twice\n"},
      {{"--verify", "--verify"}, 64, "", "orvik: '--verify' given twice\n"},
      {{"--no-progress", "--no-progress"}, 64, "", "orvik: '--no-progress' given twice\n"},
      {{"--metrics-file"}, 64, "", "orvik: '--metrics-file' needs a value\n"},
      {{"--metrics-push="}, 64, "", "orvik: '--metrics-push' is given an empty value\n"},
      {{"--metrics-file=a.prom", "--metrics-file", "b.prom"},
       64,
       "",
       "orvik: '--metrics-file' given twice\n"},
      {{"--metrics-files=a.prom"}, 64, "", "orvik: unknown argument '--metrics-files=a.prom'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    RunResult r = run({.args = c.args});
    EXPECT_EQ(r.status, c.status);
    // Only as much of the output is compared as the case gives, so a case may state just the
    // beginning of a message.
    EXPECT_EQ(r.out.substr(0, c.out.size()), c.out);
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
    // An empty expectation would match any text in the comparison above, so silence on standard
    // output needs a check of its own.
    if (c.out.empty()) {
      EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(stat_->CollectionNames().empty()) << "the statistics store was touched";
  }
}

TEST_F(CopyRun, AStringWithoutDatabaseIsRefusedBeforeAnyStoreIsTouched) {
  // Each setting is paired with the name its store has in the log.
  for (const auto& [setting, store] : std::map<std::string, std::string>{{"ORVIK_USER_STORE_URL", "user"},
                                                                         {"ORVIK_STAT_STORE_URL", "stat"}}) {
    SCOPED_TRACE(setting);
    std::map<std::string, std::string> env = {{"ORVIK_USER_STORE_URL", StoreUrl(users_->database())},
                                              {"ORVIK_STAT_STORE_URL", StoreUrl(stat_->database())}};
    // Only this setting loses its database; the other one stays usable, so the refusal can have no
    // other cause.
    env[setting] = StoreBaseUrl();
    RunResult r = RunOrvik(env);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(hasLine(r, setting + " names no database")) << r.out;
    EXPECT_TRUE(hasLine(r, "\"store\": \"" + store + "\"")) << r.out;
    auto lines = r.OutLines();
    // "init" is a line the job prints itself when it gets going. Its absence, with the empty store
    // below, shows that the run ended before its work began.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "init"), 0);
    EXPECT_TRUE(stat_->CollectionNames().empty());
  }
}

TEST_F(CopyRun, ASettingWithAControlCharacterOrStrayBlanksIsRefusedWithoutItsValue) {
  struct Case {
    std::string setting, value, named;
  };
  const std::string users = StoreUrl(users_->database()), stats = StoreUrl(stat_->database());
  // A password in the string: the refusal must not show it.
  auto withSecret = [](std::string url) { return url.insert(url.find("://") + 3, "bob:hunter2@"); };
  // Positions count from 1: the character inserted at index 10 is reported at position 11. Where
  // it stands at the end, its position depends on the length of the address and is left out. The
  // backslashes are doubled because the log writes the message as a JSON string, which escapes
  // them.
  const std::vector<Case> cases = {
      {"ORVIK_USER_STORE_URL", withSecret(users) + "\n", "a line feed (\\\\n) at position"},
      {"ORVIK_STAT_STORE_URL", withSecret(stats) + "\r", "a carriage return (\\\\r) at position"},
      {"ORVIK_USER_STORE_URL", "\t" + users, "a tab (\\\\t) at position 1 of"},
      {"ORVIK_STAT_STORE_URL", stats + " ", "a blank at position"},
      {"ORVIK_USER_STORE_URL", withSecret(users).insert(10, "\x01"),
       "the control character 0x01 at position 11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    std::map<std::string, std::string> env = {{"ORVIK_USER_STORE_URL", users},
                                              {"ORVIK_STAT_STORE_URL", stats}};
    // Replaces one good value with the bad one, so the other setting cannot be what the run
    // refuses.
    env[c.setting] = c.value;
    RunResult r = RunOrvik(env);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(hasLine(r, c.setting + " holds " + c.named)) << r.out;
    // Both streams are searched, since a value could slip out through either one.
    EXPECT_EQ(r.out.find("hunter2"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("hunter2"), std::string::npos) << r.err;
    auto lines = r.OutLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "init"), 0);
    EXPECT_TRUE(stat_->CollectionNames().empty()) << "the statistics store was touched";
  }
}

TEST_F(CopyRun, ADatabaseNameNobodyCouldReadBackIsRefusedByItsCodePoint) {
  struct Case {
    std::string setting, tail, named;
  };
  // The tails come as raw UTF-8 and percent-encoded: the bytes c2 a0 are U+00A0, and %E2%80%8B
  // decodes to U+200B. An encoded %0A puts no control character into the setting itself, so it is
  // only found once the name has been decoded.
  const std::vector<Case> cases = {
      {"ORVIK_STAT_STORE_URL", "\xc2\xa0", "U+00A0, a space"},
      {"ORVIK_STAT_STORE_URL", "%E2%80%8B", "U+200B, a format character, which is invisible"},
      {"ORVIK_USER_STORE_URL", "%0A", "U+000A, a control character"},
      {"ORVIK_STAT_STORE_URL", "\xc2\x85", "U+0085, a control character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    std::map<std::string, std::string> env = {{"ORVIK_USER_STORE_URL", StoreUrl(users_->database())},
                                              {"ORVIK_STAT_STORE_URL", StoreUrl(stat_->database())}};
    // The tail has to follow the name of the database that this setting points to.
    const std::string database = c.setting == "ORVIK_USER_STORE_URL" ? users_->database() : stat_->database();
    env[c.setting] = StoreUrl(database + c.tail);
    RunResult r = RunOrvik(env);
    EXPECT_EQ(r.status, 1);
    // The bad character comes right after the name, and an encoded one counts once, not once for
    // each byte: after a name of 8 characters it is character 9. size() counts bytes, so this
    // holds for names in plain ASCII.
    const auto characters = database.size() + 1;
    EXPECT_TRUE(hasLine(r, fmt::format("{} names a database that cannot be used: its character {} is {}; "
                                       "correct the setting",
                                       c.setting, characters, c.named)))
        << r.out;
    auto lines = r.OutLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "init"), 0);
    EXPECT_TRUE(stat_->CollectionNames().empty());
  }
}

TEST_F(CopyRun, AUserDatabaseWithoutTheUserCollectionIsNamedAndTheRunGoesOn) {
  // Nothing is ever stored under this name, so the database has no user collection.
  const std::string misspelt = users_->database() + "_x";
  RunResult r = RunOrvik(
      {{"ORVIK_USER_STORE_URL", StoreUrl(misspelt)}, {"ORVIK_STAT_STORE_URL", StoreUrl(stat_->database())}});
  // An absent collection is a warning and not a refusal: the run completes with nothing to copy.
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(hasLine(r, "\tWARN\t")) << r.out;
  EXPECT_TRUE(
      hasLine(r, "the user store has no user collection: no account will be copied\t{\"database\": \"" +
                     misspelt + "\", \"collection\": \"user\"}"))
      << r.out;

  // The counterpart: once the collection exists, the same job must not give the warning.
  seed(3);
  RunResult seeded = run();
  EXPECT_EQ(seeded.status, 0) << seeded.out;
  EXPECT_FALSE(hasLine(seeded, "no user collection")) << seeded.out;
}

TEST_F(CopyRun, AnAccountDeletedOrInsertedBelowThePositionShiftsNothing) {
  struct Case {
    std::string name;
    // Runs on the test's side while the job goes on, so it must touch only the user store.
    std::function<void()> change;  // made while the first page is read
  };
  // Both changes are made below the second page. If pages were found by counting accounts to skip,
  // the deletion would move account 140001 out of reach and the insertion would bring 140000 up a
  // second time.
  const std::vector<Case> cases = {
      {"deleted", [&] { users_->DeleteOne("user", 130001); }},
      {"inserted", [&] { users_->Insert("user", {account(-7)}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case leaves its change and its registrations behind; both stores are emptied so
    // the second starts from the same 25000 accounts.
    users_->Drop();
    stat_->Drop();
    seed(25000);
    RunResult r = run({.onLine = [&](int, const std::string& line) {
      if (line == "begin skip: 130000") c.change();
    }});
    ASSERT_EQ(r.status, 0) << r.out;
    // Everything after the first page is copied, the account after the first page included,
    // none twice.
    EXPECT_EQ(userIds(registrations()), idRange(130001, 155000));
    // The total is the position reached, 130000 + 25000, and does not move with the account added
    // or removed.
    EXPECT_TRUE(hasLine(r, "{\"total\": 155000}")) << r.out;
  }
}

TEST_F(CopyRun, ResumeCompletesARunThatStoppedMidPage) {
  seed(25000);
  ASSERT_EQ(run().status, 0);
  // As if the run had died inside the second page's batch.
  stat_->DeleteMany("log_register", Bson::FromJson(R"({"userId": {"$gt": 145000}})"));
  // The first page is still registered, so the very first insert meets a duplicate and the copy
  // ends there.
  RunResult plain = run();
  EXPECT_EQ(plain.status, 1) << "without --resume a re-run fails on its first batch";
  RunResult resumed = run({.args = {"--resume"}});
  ASSERT_EQ(resumed.status, 0) << resumed.out;
  // 145000 - 130000 = 15000 registrations were left. The count also shows that the failed copy in
  // between stored nothing.
  EXPECT_TRUE(hasLine(resumed, "{\"total\": 155000, \"present\": 15000}")) << resumed.out;
  EXPECT_EQ(userIds(registrations()), idRange(130001, 155000));
}

// The "present" count of a --resume run's total line.
int64_t presentOf(const RunResult& r) {
  const auto at = r.out.find("\"present\": ");
  // 11 is the length of the searched text, from the opening quote to the blank before the number.
  // A missing count gives -1, so two runs without one cannot add up to the expected sum.
  return at == std::string::npos ? -1 : std::stoll(r.out.substr(at + 11));
}

TEST_F(CopyRun, TwoResumeRunsAtOnceBothCompleteAndStoreEachAccountOnce) {
  // Eight pages of 10000, which leaves the two runs time to overlap.
  seed(80000);
  // Each run stores what the other had not stored when it looked, and counts the rest as
  // present, those the other stored between its lookup and its insert included.
  RunResult first, second;
  std::thread other([&] { second = run({.args = {"--resume"}}); });
  first = run({.args = {"--resume"}});
  // The other result is written by the thread, so it may be read only after the join.
  other.join();
  EXPECT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(second.status, 0) << second.out;
  EXPECT_EQ(userIds(registrations()), idRange(130001, 210000)) << "each account once";
  EXPECT_EQ(presentOf(first) + presentOf(second), 80000)
      << "every account was stored by one and present to the other";
}

TEST_F(CopyRun, ABadAccountIsNamedAndResumeCompletesOnceItIsFixed) {
  // Account 145005 is in the middle of the second page, with good accounts before and after it.
  seedWithNullCreatedAt(25000, 145005);
  RunResult r = run();
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(hasLine(r, R"(account 145005: field \"createdAt\" holds null: cannot decode null into a time)"))
      << r.out;
  // The second page is given up whole: accounts 140001 to 145004 are good and come before the bad
  // one, yet they are not stored.
  EXPECT_EQ(stat_->Count("log_register"), 10000) << "earlier pages stay";
  // The account is replaced by a good one with the same number, so it keeps its place in the walk.
  users_->DeleteOne("user", 145005);
  users_->Insert("user", {account(145005)});
  // It takes --resume, because the first page is already stored and a plain copy would fail on it.
  ASSERT_EQ(run({.args = {"--resume"}}).status, 0);
  EXPECT_EQ(userIds(registrations()), idRange(130001, 155000));
}

// The next page is read while the one before is inserted; its outcome is told as if it had
// been read after the insert, and a failed insert leaves it untold.
TEST_F(CopyRun, APageReadAheadIsToldInTurnAndDroppedWithAFailedInsert) {
  seedWithNullCreatedAt(25000, 145005);

  RunResult badRead = run();
  EXPECT_EQ(badRead.status, 1);
  const auto lines = badRead.OutLines();
  // Gives the index of the first line with the text, or lines.size() when there is none. That
  // value serves below as "not logged".
  auto at = [&](const std::string& text) {
    auto found = std::find_if(lines.begin(), lines.end(),
                              [&](const std::string& l) { return l.find(text) != std::string::npos; });
    return found - lines.begin();
  };
  const auto secondPage = at("begin FindTolmUserInfo: 140000");
  const auto readError = at("model FindTolmUserInfo Find error");
  // A missing error line would have the index lines.size() and make the next comparison pass, so
  // its presence is checked first.
  ASSERT_LT(readError, static_cast<std::ptrdiff_t>(lines.size())) << badRead.out;
  EXPECT_LT(secondPage, readError) << badRead.out;
  // The index equals the number of lines, which means the line was not found: the second page is
  // announced but does not get past its failed read.
  EXPECT_EQ(at("begin skip: 140000"), static_cast<std::ptrdiff_t>(lines.size())) << badRead.out;
  EXPECT_EQ(stat_->Count("log_register"), 10000)
      << "the first page's insert ended before the failure was told";

  // A registration already present fails the first page's insert while the bad page is read.
  stat_->DeleteMany("log_register", Bson::FromJson("{}"));
  // The registrations were deleted and the collection was not dropped, so the indexes made by the
  // first run remain. Account 135000 falls within the first page, whose insert therefore meets
  // this document as a duplicate.
  Bson taken;
  BSON_APPEND_INT64(taken.get(), "userId", 135000);
  BSON_APPEND_INT32(taken.get(), "appId", 888);
  stat_->Insert("log_register", {taken});
  RunResult badInsert = run();
  EXPECT_EQ(badInsert.status, 1);
  EXPECT_TRUE(hasLine(badInsert, "SyncUserInfo AddManyRegisterCode")) << badInsert.out;
  // The second page again holds the bad account, but its failure must not appear: the insert
  // before it failed first, and only that is reported.
  EXPECT_FALSE(hasLine(badInsert, "account 145005")) << "the page read ahead is dropped untold";
  EXPECT_FALSE(hasLine(badInsert, "begin FindTolmUserInfo: 140000")) << badInsert.out;
}

TEST_F(CopyRun, TheFirstTermFinishesThePageInFlightAndEndsWith143) {
  // Four pages, so two are still to come after the one during which the signal arrives.
  seed(40000);
  RunResult r = run({.onLine = [&](int pid, const std::string& line) {
    if (line == "begin skip: 140000") ::kill(pid, SIGTERM);
  }});
  EXPECT_EQ(r.status, 143) << r.out;
  // The position is where the next page would have begun: the page from 140001 to 150000 was
  // finished and the one after it not started.
  EXPECT_TRUE(hasLine(r, "\tSyncUserInfo stopped\t{\"signal\": 15, \"skip\": 150000}")) << r.out;
  EXPECT_EQ(userIds(registrations()), idRange(130001, 150000)) << "the page in flight is stored whole";
  // The total belongs to a completed walk; a stopped run logs its stop in its place.
  EXPECT_FALSE(hasLine(r, "SyncUserInfo total:"));
}

TEST_F(CopyRun, ResumeCompletesRunsStoppedAtABoundaryOrKilledMidPage) {
  struct Case {
    std::string name;
    int signal;
    int delayMs;  // after the second page is read, before the signal
  };
  // SIGTERM lets the job finish its page. SIGKILL cannot be caught, and the 100 ms give the insert
  // time to begin, so the process can die with the page partly stored.
  const std::vector<Case> cases = {
      {"stopped at a page boundary", SIGTERM, 0},
      {"killed while the second page is inserted", SIGKILL, 100},
  };
  // Seeded once for both cases, since the runs do not change the user store; only the
  // registrations are dropped between them.
  seed(25000);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    stat_->Drop();
    RunResult stopped = run({.onLine = [&](int pid, const std::string& line) {
      if (line != "begin skip: 140000") return;
      // The wait is in the test, not in the job, which keeps working on its page meanwhile.
      std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs));
      ::kill(pid, c.signal);
    }});
    EXPECT_NE(stopped.status, 0);
    // Makes sure something was left to do. Had the first run stored everything, the resumed one
    // would prove nothing.
    EXPECT_LT(stat_->Count("log_register"), 25000);
    RunResult resumed = run({.args = {"--resume"}});
    ASSERT_EQ(resumed.status, 0) << resumed.out;
    EXPECT_EQ(userIds(registrations()), idRange(130001, 155000));
  }
}

TEST_F(CopyRun, ALostOutputIsSaidOnceAndTheCopyGoesOn) {
  seed(15000);
  // Writes to /dev/full fail with "no space left on device", so the job loses its output from the
  // first line it writes out.
  RunResult r = run({.stdoutPath = "/dev/full"});
  // The lost output shows in the exit status although the copy is complete, so a caller that looks
  // at nothing else still learns of it.
  EXPECT_EQ(r.status, 74);
  // One line feed means one message, however many log lines were lost.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find("log write error"), std::string::npos) << r.err;
  // Both pages, 10000 and 5000 accounts, are stored.
  EXPECT_EQ(stat_->Count("log_register"), 15000);
}

}  // namespace
}  // namespace orvik::testing
