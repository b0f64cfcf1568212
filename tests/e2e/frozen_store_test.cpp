// A store that stops answering holds the job no longer than it must: a failure or a stop ends
// the run at once, whatever read is left waiting. Both stores are fault peers.
#include <signal.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/peer.hpp"
#include "tests/support/run.hpp"

namespace orvik::testing {
namespace {

using Clock = std::chrono::steady_clock;

// A user store that answers the first page (10000 accounts) and never the second.
std::string firstPageThenFrozen() {
  // The accounts carry nothing but an _id. There must be exactly 10000 of them: a shorter page
  // would end the run before it asked for the second.
  std::string batch;
  for (int64_t id = 130001; id <= 140000; ++id) {
    if (!batch.empty()) batch += ",";
    batch += fmt::format(R"({{"_id": {{"$numberLong": "{}"}}}})", id);
  }
  // Cursor id 0 says the batch is complete, so the driver sends no getMore, and the next find is
  // the one that meets "stall".
  return R"([{"command": "find", "replies": [{"ok": 1, "cursor": {"id": 0, "ns": "users.user", "firstBatch": [)" +
         batch + R"(]}}, "stall"]}])";
}

struct Timed {
  RunResult run;
  // Measured after RunOrvik returns, so it also covers time spent inside the caller's onLine for
  // the last line.
  Clock::duration afterLastLine{};  // from the last line of output to the end of the process
  std::vector<std::string> lines;
};

Timed runTimed(const FaultPeer& users, const FaultPeer& stats,
               const std::function<void(int pid, const std::string& line)>& onLine = {}) {
  Timed t;
  // Starting from now keeps the measure meaningful for a run that prints nothing.
  Clock::time_point last = Clock::now();
  t.run =
      RunOrvik({{"ORVIK_USER_STORE_URL", users.Url("users")}, {"ORVIK_STAT_STORE_URL", stats.Url("stat")}},
               {.onLine = [&](int pid, const std::string& line) {
                 // The time and the line are recorded before the caller's callback runs, so a
                 // callback that sleeps or sends a signal does not shift them.
                 last = Clock::now();
                 t.lines.push_back(line);
                 if (onLine) onLine(pid, line);
               }});
  t.afterLastLine = Clock::now() - last;
  return t;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

TEST(FrozenStore, AFailedInsertEndsTheRunWithoutWaitingForTheReadAhead) {
  FaultPeer users(firstPageThenFrozen());
  // The reply has ok 1 and still fails through writeErrors, the way a store reports a duplicate
  // key. By then the read of the second page may be waiting on a peer that will not answer.
  FaultPeer stats(R"([{"command": "insert", "always": {"ok": 1, "n": 0, "writeErrors": [
      {"index": 0, "code": 11000, "errmsg": "E11000 duplicate key error collection: stat.log_register"}]}}])");
  Timed t = runTimed(users, stats);
  EXPECT_EQ(t.run.status, 1) << t.run.out;
  ASSERT_FALSE(t.lines.empty());
  EXPECT_NE(t.lines.back().find("\tSyncUserInfo AddManyRegisterCode\t"), std::string::npos) << t.run.out;
  // The limit is far above what a normal exit takes, yet a process that waited for the stalled
  // read would exceed it.
  EXPECT_LT(seconds(t.afterLastLine), 2.0) << "the process waited on the frozen read";
}

TEST(FrozenStore, AStopEndsAFrozenReadWithTheStoppedLine) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    FaultPeer users(firstPageThenFrozen());
    FaultPeer stats("[]");
    // If the awaited line never comes, sent stays at the clock's epoch and the elapsed time
    // checked below is normally far too long, so the test does not pass by accident.
    Clock::time_point sent{};
    Timed t = runTimed(users, stats, [&](int pid, const std::string& line) {
      // The second page is being waited for.
      if (line == "begin FindTolmUserInfo: 140000") {
        // The pause lets the read of the second page reach the peer, so that the signal finds the
        // run waiting and not still on its way there.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sent = Clock::now();
        ::kill(pid, signal);
      }
    });
    // The status follows the shell's convention: 143 for SIGTERM, 130 for SIGINT, 129 for SIGHUP.
    EXPECT_EQ(t.run.status, 128 + signal) << t.run.out;
    ASSERT_FALSE(t.lines.empty());
    EXPECT_NE(t.lines.back().find(
                  fmt::format("\tSyncUserInfo stopped\t{{\"signal\": {}, \"skip\": 140000}}", signal)),
              std::string::npos)
        << t.run.out;
    EXPECT_LT(seconds(Clock::now() - sent), 2.0);
    EXPECT_EQ(stats.Count("insert"), 1) << "the first page was stored";
  }
}

TEST(FrozenStore, AStopDuringIndexSetUpEndsTheRunBeforeItsFirstPage) {
  FaultPeer users("[]");
  // Slowing each createIndexes by 0.1 s keeps the set-up going long enough for a signal sent after
  // the third to land inside it.
  FaultPeer stats(R"([{"command": "createIndexes", "always": {"$sleep": 0.1}}])");
  // The run prints nothing before its set-up ends: the signal goes once the peer has seen the
  // set-up begin.
  std::thread stopper;
  RunResult r =
      RunOrvik({{"ORVIK_USER_STORE_URL", users.Url("users")}, {"ORVIK_STAT_STORE_URL", stats.Url("stat")}},
               {.onStart = [&](int pid) {
                 // The waiting is done on a thread of its own so that onStart returns at once and
                 // RunOrvik can go on serving the process.
                 stopper = std::thread([&stats, pid] {
                   // After 20 s the signal is sent even if the count was not reached, so a run
                   // that hangs early is still asked to stop.
                   const auto until = Clock::now() + std::chrono::seconds(20);
                   while (stats.Count("createIndexes") < 3 && Clock::now() < until) {
                     std::this_thread::sleep_for(std::chrono::milliseconds(20));
                   }
                   ::kill(pid, SIGTERM);
                 });
               }});
  // The thread refers to locals of this test and must end before they do; destroying a std::thread
  // that is still joinable would also terminate the test program.
  stopper.join();
  EXPECT_EQ(r.status, 143) << r.out;
  EXPECT_EQ(r.out.find("begin FindTolmUserInfo"), std::string::npos) << r.out;
  auto lines = r.OutLines();
  ASSERT_FALSE(lines.empty());
  // The skip is that of the first page, since no page was begun; the user store accordingly saw no
  // find.
  EXPECT_NE(lines.back().find("\tSyncUserInfo stopped\t{\"signal\": 15, \"skip\": 130000}"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(users.Count("find"), 0);
}

TEST(FrozenStore, AStopEndsAFrozenLookupOfVerifyWithTheStoppedLine) {
  // The user store answers the first page; the statistics store never answers the lookup of
  // that page's registrations.
  FaultPeer users(firstPageThenFrozen());
  // Only the statistics store stalls on find. The user store's first page arrives, so the run gets
  // as far as looking up its registrations.
  FaultPeer stats(R"([{"command": "find", "always": "stall"}])");
  std::thread stopper;
  Clock::time_point sent{};
  RunResult r =
      RunOrvik({{"ORVIK_USER_STORE_URL", users.Url("users")}, {"ORVIK_STAT_STORE_URL", stats.Url("stat")}},
               {.args = {"--verify"}, .onStart = [&](int pid) {
                  stopper = std::thread([&stats, &sent, pid] {
                    const auto until = Clock::now() + std::chrono::seconds(20);
                    while (stats.Count("find") < 1 && Clock::now() < until) {
                      std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    }
                    // The peer counts the lookup on arrival; the extra 200 ms lets the run settle
                    // into waiting for the reply.
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    sent = Clock::now();
                    ::kill(pid, SIGTERM);
                  });
                }});
  // Joining also makes the thread's write to sent visible here, so it must come before sent is
  // read.
  stopper.join();
  EXPECT_EQ(r.status, 143) << r.out;
  EXPECT_LT(seconds(Clock::now() - sent), 2.0);
  auto lines = r.OutLines();
  ASSERT_GE(lines.size(), 2u);
  // The stopped line is second to last here, unlike in a copying run, because the result of the
  // verification is printed after it.
  EXPECT_NE(lines[lines.size() - 2].find("\tSyncUserInfo stopped\t{\"signal\": 15, \"skip\": 130000}"),
            std::string::npos)
      << r.out;
  // The verifying walk still ends with its line: nothing was checked, and why.
  EXPECT_NE(lines.back().find("\tSyncUserInfo verify: could not check every account\t{\"checked\": 0, "),
            std::string::npos)
      << r.out;
  EXPECT_NE(lines.back().find("\"incomplete\": \"stopped by signal 15\", \"skip\": 130000}"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("SyncUserInfo RegisteredUsers"), std::string::npos)
      << "the stop is no failure: " << r.out;
}

// Sends SIGTERM once the peer has seen `count` commands named `command`, `settle` later; returns
// when it was sent.
std::thread stopAfter(const FaultPeer& peer, const char* command, int count, Clock::time_point* sent, int pid,
                      std::chrono::milliseconds settle = std::chrono::milliseconds(200)) {
  // The thread keeps a reference to the peer and the pointer sent, so the caller must join it
  // before either goes away, and before reading *sent.
  return std::thread([&peer, command, count, sent, pid, settle] {
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (peer.Count(command) < count && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(settle);
    *sent = Clock::now();
    ::kill(pid, SIGTERM);
  });
}

TEST(FrozenStore, AStopEndsEveryWaitOfTheStartUpAtOnce) {
  // The peers are built anew for each case, after this table, so a case cannot hold a pointer to
  // one. It holds a function that picks, from the two it is given, the peer whose command count
  // triggers the stop.
  const struct {
    const char* name;
    const char* users;
    const char* stats;
    const char* awaited;  // the command the run waits on when stopped
    FaultPeer* (*peer)(FaultPeer& users, FaultPeer& stats);
  } cases[] = {
      {"connecting the user store", R"([{"command": "ping", "always": "stall"}])", "[]", "ping",
       [](FaultPeer& users, FaultPeer&) { return &users; }},
      {"connecting the statistics store", "[]", R"([{"command": "ping", "always": "stall"}])", "ping",
       [](FaultPeer&, FaultPeer& stats) { return &stats; }},
      {"creating the indexes", "[]", R"([{"command": "createIndexes", "always": "stall"}])", "createIndexes",
       [](FaultPeer&, FaultPeer& stats) { return &stats; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaultPeer users(c.users);
    FaultPeer stats(c.stats);
    std::thread stopper;
    Clock::time_point sent{};
    RunResult r = RunOrvik(
        {{"ORVIK_USER_STORE_URL", users.Url("users")}, {"ORVIK_STAT_STORE_URL", stats.Url("stat")}},
        {.onStart = [&](int pid) { stopper = stopAfter(*c.peer(users, stats), c.awaited, 1, &sent, pid); }});
    stopper.join();
    EXPECT_EQ(r.status, 143) << r.out << r.err;
    EXPECT_LT(seconds(Clock::now() - sent), 2.0) << "the stop waited for the store";
    auto lines = r.OutLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("\tSyncUserInfo stopped\t{\"signal\": 15, \"skip\": 130000}"),
              std::string::npos)
        << r.out;
    // A wait cut short by the stop comes back as an error inside the run. These checks make sure
    // it is not reported as a connection, ping or index failure beside the stopped line.
    EXPECT_EQ(r.out.find("InitMongoDB err"), std::string::npos) << "the stop is no failure: " << r.out;
    EXPECT_EQ(r.out.find("[warn] ping mongo db err"), std::string::npos)
        << "the stop is no failure: " << r.out;
    EXPECT_EQ(r.err.find("index err"), std::string::npos) << "no index stop message: " << r.err;
    EXPECT_EQ(r.out.find("init\n"), std::string::npos);
  }
}

// A store that requires authentication answers the ping without it and refuses the rest: a
// string that gives no user is named at start-up, before any index is asked for.
TEST(StartupAccess, AStoreThatRequiresALoginIsNamedBeforeTheIndexes) {
  // Ping is not in the script, so it is not refused, and the missing login first shows at
  // listCollections. The createIndexes refusal is there to expose a run that skipped that check.
  const std::string refusing = R"([{"command": "listCollections", "always": {"ok": 0, "code": 13,
      "codeName": "Unauthorized", "errmsg": "command listCollections requires authentication"}},
      {"command": "createIndexes", "always": {"ok": 0, "code": 13, "codeName": "Unauthorized",
       "errmsg": "command createIndexes requires authentication"}}])";
  for (const std::string store : {"user", "stat"}) {
    SCOPED_TRACE(store);
    // Just one store refuses in each round, so the name in the message must follow the store that
    // failed.
    FaultPeer users(store == "user" ? refusing : "[]");
    FaultPeer stats(store == "stat" ? refusing : "[]");
    RunResult r =
        RunOrvik({{"ORVIK_USER_STORE_URL", users.Url("users")}, {"ORVIK_STAT_STORE_URL", stats.Url("stat")}});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("\tmgoDB connect err\t{\"err\": \"(Unauthorized) command listCollections requires "
                         "authentication\", \"store\": \"" +
                         store + "\", \"hint\": \"the store requires authentication"),
              std::string::npos)
        << r.out;
    // This holds in both rounds: even when the user store is the one refusing, the statistics
    // store is not asked for an index.
    EXPECT_EQ(stats.Count("createIndexes"), 0) << "an index was asked for";
    EXPECT_EQ(r.out.find("init\n"), std::string::npos);
    EXPECT_EQ(r.err, "") << "no index stop message";
  }
}

TEST(FrozenStore, AnInsertLeftUnansweredIsGivenUpTenSecondsAfterTheStop) {
  FaultPeer users(firstPageThenFrozen());
  FaultPeer stats(R"([{"command": "insert", "always": "stall"}])");
  std::thread stopper;
  Clock::time_point sent{};
  RunResult r =
      RunOrvik({{"ORVIK_USER_STORE_URL", users.Url("users")}, {"ORVIK_STAT_STORE_URL", stats.Url("stat")}},
               {.onStart = [&](int pid) { stopper = stopAfter(stats, "insert", 1, &sent, pid); }});
  stopper.join();
  // RunOrvik has returned by now, so this spans the signal to the end of the process. An insert
  // gets 10 s to finish, unlike a read, which is dropped at once; the bounds of 9 and 13 leave
  // room for timing.
  const double waited = seconds(Clock::now() - sent);
  EXPECT_EQ(r.status, 143) << r.out;
  EXPECT_GT(waited, 9.0) << "the insert in flight had its grace";
  EXPECT_LT(waited, 13.0) << "the store held the stop past the grace";
  EXPECT_NE(r.out.find("the store did not answer the page's insert within 10 s of the stop: given up"),
            std::string::npos)
      << r.out;
  // The lines read in the order of cause: the first that reports the insert's end says why.
  const auto firstError = r.out.find("\tERROR\t");
  ASSERT_NE(firstError, std::string::npos) << r.out;
  // Cuts out the first ERROR line alone, from its tab to the newline, so that a reason given only
  // on a later line does not satisfy the checks below.
  const std::string first = r.out.substr(firstError, r.out.find('\n', firstError) - firstError);
  EXPECT_NE(first.find("InsertMany err"), std::string::npos) << first;
  EXPECT_NE(first.find("did not answer the page's insert within 10 s of the stop"), std::string::npos)
      << first;
  // The run ends the insert itself, and the reader of the log must see that reason, not the bare
  // wording of an expired or cancelled context.
  EXPECT_EQ(r.out.find("context deadline exceeded"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("context canceled"), std::string::npos) << r.out;
  auto lines = r.OutLines();
  ASSERT_FALSE(lines.empty());
  // The skip stays at 130000 because the first page's insert was not confirmed. Where that page
  // was stored before the stop, the line gives 140000.
  EXPECT_NE(lines.back().find("\tSyncUserInfo stopped\t{\"signal\": 15, \"skip\": 130000}"),
            std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace orvik::testing
