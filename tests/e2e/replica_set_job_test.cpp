// Whole runs of the job whose stores are scripted replica sets: a primary that steps down in the
// middle of the copy, a member that never accepts a connection, and a stop during each phase
// of a deployment that has no primary, is dead or does not answer.
#include <signal.h>

#include <chrono>
#include <functional>
#include <memory>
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

// A user store that answers two full pages (10000 accounts each) and then a short one; with
// `incrementalLookupsFirst`, it first answers an incremental run's two lookups of where to start.
std::string twoPagesAndAShortOne(bool incrementalLookupsFirst = false) {
  std::string replies;
  if (incrementalLookupsFirst) {
    // The highest account, then the one the starting position holds.
    for (const char* id : {"150003", "130001"}) {
      if (!replies.empty()) replies += ",";
      replies += fmt::format(
          R"({{"ok": 1, "cursor": {{"id": 0, "ns": "users.user", "firstBatch": [{{"_id": {{"$numberLong": "{}"}}}}]}}}})",
          id);
    }
  }
  int64_t id = 130001;
  for (int size : {10000, 10000, 3}) {
    std::string batch;
    for (int i = 0; i < size; ++i, ++id) {
      if (!batch.empty()) batch += ",";
      batch += fmt::format(R"({{"_id": {{"$numberLong": "{}"}}}})", id);
    }
    if (!replies.empty()) replies += ",";
    replies += R"({"ok": 1, "cursor": {"id": 0, "ns": "users.user", "firstBatch": [)" + batch + "]}}";
  }
  return R"([{"command": "find", "replies": [)" + replies + "]}]";
}

// The lsid and txnNumber of a write, which a retry must repeat.
std::string sessionAndNumber(const mongos::Bson& doc) {
  bson_iter_t lsid, number;
  if (!bson_iter_init_find(&lsid, doc.get(), "lsid") ||
      !bson_iter_init_find(&number, doc.get(), "txnNumber")) {
    return "";
  }
  const uint8_t* data = nullptr;
  uint32_t length = 0;
  bson_iter_document(&lsid, &length, &data);
  return std::string(reinterpret_cast<const char*>(data), length) + "#" +
         std::to_string(bson_iter_as_int64(&number));
}

TEST(ReplicaSetJob, ARunDuringWhichThePrimaryStepsDownEndsZero) {
  FaultPeer users(twoPagesAndAShortOne());
  ReplicaSetPeer stats(R"({"members": ["primary", "secondary"],
                           "rules": [{"member": 0, "command": "insert", "replies": ["ok", {"$stepdown": 2}]}]})");
  RunResult r = RunOrvik({{"ORVIK_USER_STORE_URL", users.Url("users")},
                          {"ORVIK_STAT_STORE_URL", stats.Url({0, 1}, "stat", "replicaSet=rs0")}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("SyncUserInfo total:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("150003"), std::string::npos) << r.out;
  // Page one on the first primary; page two refused there by the step-down and retried on the
  // new primary, with the first attempt's session and transaction number; page three there.
  ASSERT_EQ(stats.Member(0).Count("insert"), 2);
  ASSERT_EQ(stats.Member(1).Count("insert"), 2);
  auto inserts = [&](size_t member) {
    std::vector<std::string> out;
    for (const auto& doc : stats.Member(member).CommandDocuments()) {
      bson_iter_t iter;
      if (bson_iter_init_find(&iter, doc.get(), "insert")) out.push_back(sessionAndNumber(doc));
    }
    return out;
  };
  const auto refused = inserts(0).back(), retried = inserts(1).front();
  EXPECT_FALSE(refused.empty());
  EXPECT_EQ(retried, refused);
  EXPECT_NE(inserts(1).back(), refused);
}

// The primary steps down as it is asked for the first collection's indexes, and its successor
// is elected a second later: the index set-up waits for it and goes on there.
TEST(ReplicaSetJob, AStepDownDuringIndexSetUpIsWaitedForAndTheIndexesAreMadeOnTheNewPrimary) {
  FaultPeer users(twoPagesAndAShortOne());
  ReplicaSetPeer stats(R"({"members": ["primary", "secondary"],
                           "rules": [{"member": 0, "command": "createIndexes", "replies": [{"$stepdown": 1}]}]})");
  RunResult r = RunOrvik({{"ORVIK_USER_STORE_URL", users.Url("users")},
                          {"ORVIK_STAT_STORE_URL", stats.Url({0, 1}, "stat", "replicaSet=rs0")}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("SyncUserInfo total:"), std::string::npos) << r.out;
  EXPECT_EQ(stats.Member(0).Count("createIndexes"), 1) << "the refused attempt";
  // Every collection's indexes, the refused one's included, on the new primary.
  EXPECT_EQ(stats.Member(1).Count("createIndexes"), 36);
}

// The daily run's lookup of where to start meets a step-down: it is read again on the new
// primary, and the run copies from the starting position there.
TEST(ReplicaSetJob, AnIncrementalRunWhoseLookupMeetsAStepDownGoesOnOnTheNewPrimary) {
  FaultPeer users(twoPagesAndAShortOne(/*incrementalLookupsFirst=*/true));
  ReplicaSetPeer stats(R"({"members": ["primary", "secondary"],
                           "rules": [{"member": 0, "command": "find", "replies": [{"$stepdown": 1}]}]})");
  RunResult r = RunOrvik({{"ORVIK_USER_STORE_URL", users.Url("users")},
                          {"ORVIK_STAT_STORE_URL", stats.Url({0, 1}, "stat", "replicaSet=rs0")}},
                         {.args = {"--incremental"}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("\tSyncUserInfo incremental:\t{\"skip\": 130000}\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\tSyncUserInfo total:\t{\"total\": 150003, \"present\": 0}\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(stats.Member(0).Count("find"), 1) << "the refused lookup";
  // The lookup again, then the pages' inserts, on the new primary: past the last registered
  // account, a page is looked up only once its insert met a registration stored meanwhile.
  EXPECT_EQ(stats.Member(1).Count("find"), 1);
  EXPECT_EQ(stats.Member(1).Count("insert"), 3);
}

TEST(ReplicaSetJob, ARunStartsAtOnceWithAMemberThatNeverAcceptsAConnection) {
  FaultPeer users("[]");
  ReplicaSetPeer stats(R"({"members": ["primary", "dead"]})");
  Clock::time_point started{}, init{};
  RunResult r = RunOrvik({{"ORVIK_USER_STORE_URL", users.Url("users")},
                          {"ORVIK_STAT_STORE_URL", stats.Url({1, 0}, "stat", "replicaSet=rs0")}},
                         {.onLine =
                              [&](int, const std::string& line) {
                                if (line == "init") init = Clock::now();
                              },
                          .onStart = [&](int) { started = Clock::now(); }});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_NE(init, Clock::time_point{}) << r.out;
  // Both connections and the thirty-six index requests.
  EXPECT_LT(std::chrono::duration<double>(init - started).count(), 2.0);
  // Nor does its end wait for the dead member's monitor, stuck in a 10 s connect.
  EXPECT_LT(r.seconds, 4.0);
}

// A run of the job stopped while it waits on a deployment that cannot serve it.
struct StopCase {
  const char* name;
  const char* users;  // the user store: a set's JSON
  const char* stats;  // the statistics store
  const char* statsOptions;
  // The member whose command the run is waiting on when the stop comes, if one is awaited; else
  // the stop comes a second after the start.
  const char* awaited;
  bool awaitedOnUsers;
};

TEST(ReplicaSetJob, AStopDuringEachPhaseOnASetThatCannotServeEndsTheRunWithinASecond) {
  const StopCase cases[] = {
      {"connecting a user store without a primary", R"({"members": ["secondary", "secondary"]})",
       R"({"members": ["primary"]})", "", nullptr, false},
      {"making the indexes on a statistics store without a primary", R"({"members": ["primary"]})",
       R"({"members": ["secondary", "secondary"]})", "&readPreference=secondaryPreferred", nullptr, false},
      {"making an index that the primary never answers", R"({"members": ["primary"]})",
       R"({"members": ["primary", "secondary"], "rules": [{"member": 0, "command": "createIndexes",
                                                           "replies": ["stall"]}]})",
       "", "createIndexes", false},
      {"reading a page that the primary never answers",
       R"({"members": ["primary", "secondary"], "rules": [{"member": 0, "command": "find",
                                                           "replies": ["stall"]}]})",
       R"({"members": ["primary"]})", "", "find", true},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.name);
    ReplicaSetPeer users(c.users);
    ReplicaSetPeer stats(c.stats);
    const ReplicaSetPeer& awaited = c.awaitedOnUsers ? users : stats;
    Clock::time_point sent{};
    std::thread stopper;
    RunResult r = RunOrvik(
        {{"ORVIK_USER_STORE_URL", users.Url({0}, "users", "replicaSet=rs0")},
         {"ORVIK_STAT_STORE_URL", stats.Url({0}, "stat", std::string("replicaSet=rs0") + c.statsOptions)}},
        {.onStart = [&](int pid) {
          stopper = std::thread([&, pid] {
            const auto until = Clock::now() + std::chrono::seconds(20);
            if (c.awaited == nullptr) {
              std::this_thread::sleep_for(std::chrono::seconds(1));
            } else {
              while (awaited.Member(0).Count(c.awaited) < 1 && Clock::now() < until) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
              std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
            sent = Clock::now();
            ::kill(pid, SIGTERM);
          });
        }});
    stopper.join();
    EXPECT_EQ(r.status, 143) << r.out << r.err;
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - sent).count(), 1.0)
        << "the stop waited for the store";
    EXPECT_NE(r.out.find("\tSyncUserInfo stopped\t{\"signal\": 15"), std::string::npos) << r.out;
    // The stop is no failure of the stores.
    EXPECT_EQ(r.out.find("err\t"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("index err"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace orvik::testing
