// A context's promise while a deployment fails over: on scripted replica sets with no primary,
// with every member dead, frozen, electing a new primary during a call, or killed and revived
// under many threads, every kind of call under a deadline or a cancellation returns within
// 100 ms of its end (half a second under the thread sanitizer's slowdown) with the kind that
// tells how it ended, and no write reaches a member after its call returned.
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/log/log.hpp"
#include "common/mongos/mongo_tool.hpp"
#include "tests/support/error_is.hpp"
#include "tests/support/peer.hpp"
#include "tests/support/timing.hpp"

namespace orvik::mongos {
namespace {

using testing::cancelAfter;
using testing::Quiet;
using testing::secondsOf;

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testing::ErrorIs;
using testing::ReplicaSetPeer;

constexpr auto kEnd = milliseconds(500);
// How long after its context's end a call may return.
constexpr double kLate = 0.1 * testing::kLatenessSlack;

// One kind of call, and the command it sends when it is a write.
struct Call {
  std::string name;
  std::function<Error(const std::shared_ptr<Manager>&, const Context&)> run;
  std::string writes;  // the command a member logs for it; "" for a read
};

const std::vector<Call>& calls() {
  static const std::vector<Call> all = {
      {"a read",
       [](const auto& m, const Context& ctx) {
         std::vector<M> out;
         return MongoTool(m, "t").Find(ctx, &out, M{});
       }},
      {"a count", [](const auto& m, const Context& ctx) { return MongoTool(m, "t").Count(ctx, M{}).second; }},
      {"an insert",
       [](const auto& m, const Context& ctx) {
         return MongoTool(m, "t").InsertOneTiny(ctx, M{{"n", 1}});
       },
       "insert"},
      {"an update",
       [](const auto& m, const Context& ctx) {
         M update{{"$set", M{{"n", 2}}}};
         return MongoTool(m, "t").UpdateOne(ctx, M{{"n", 1}}, &update).second;
       },
       "update"},
      {"a find-and-modify",
       [](const auto& m, const Context& ctx) {
         M found;
         return MongoTool(m, "t").FindOneAndUpdateReturnTiny(ctx, &found, M{{"_id", 1}},
                                                             M{{"$inc", M{{"n", 1}}}}, true);
       },
       "findAndModify"},
      {"an index creation",
       [](const auto& m, const Context& ctx) {
         return MongoTool(m, "t").CreateIndex(ctx, {IndexModel{.keys = D{{"n", 1}}}}).second;
       },
       "createIndexes"},
      {"a transaction",
       [](const auto& m, const Context& ctx) {
         return m->Transaction(ctx, [&](const Context& c) {
           return MongoTool(m, "t").InsertOneTiny(c, M{{"n", 1}});
         });
       },
       "insert"},
  };
  return all;
}

// How many times the members of the set have logged the command so far.
int received(const ReplicaSetPeer& set, size_t members, const std::string& command) {
  int n = 0;
  for (size_t i = 0; i < members; ++i) {
    for (const auto& line : set.Member(i).Commands()) n += line.rfind(command, 0) == 0 ? 1 : 0;
  }
  return n;
}

// Runs `call` under a context that ends in kEnd, by its deadline or by a cancellation, and
// checks that it returns within kLate of the moment its context ended, with the kind that says
// which.
void endsWithItsContext(const Call& call, const std::shared_ptr<Manager>& manager, bool cancel) {
  SCOPED_TRACE(call.name + (cancel ? ", cancelled" : ", under a deadline"));
  const auto start = Clock::now();
  Context ctx = cancel ? Context::Background().WithCancel() : Context::Background().WithTimeout(kEnd);
  std::future<Clock::time_point> cancelled;
  if (cancel) cancelled = cancelAfter(ctx, kEnd);
  const Error err = call.run(manager, ctx);
  const auto returned = Clock::now();
  const Clock::time_point ended = cancel ? cancelled.get() : *ctx.Deadline();
  EXPECT_THAT(err, ErrorIs(cancel ? Error::Kind::Cancelled : Error::Kind::DeadlineExceeded));
  EXPECT_GE(std::chrono::duration<double>(returned - start).count(), 0.45);
  EXPECT_LE(std::chrono::duration<double>(returned - ended).count(), kLate);
}

struct State {
  std::string name;
  std::string set;
  std::string options;
  // What happens to the set once the manager is connected.
  std::function<void(ReplicaSetPeer&)> befall;
  // What ends the state before the writes are counted again.
  std::function<void(ReplicaSetPeer&)> recover;
  bool frozen = false;       // bytes sent before the call returned reach the members only after it
  bool readsServed = false;  // the read preference finds a member: reads succeed
};

void PrintTo(const State& state, std::ostream* os) { *os << state.name; }

class FailoverState : public ::testing::TestWithParam<State> {};

TEST_P(FailoverState, EveryCallEndsWithItsContext) {
  const State& state = GetParam();
  Quiet quiet;
  ReplicaSetPeer set(state.set);
  const size_t members = 2;
  auto manager =
      NewManager(set.Url({0, 1}, "stat", "replicaSet=rs0&heartbeatFrequencyMS=500" + state.options));
  ASSERT_FALSE(manager->Connect());
  if (state.befall) state.befall(set);
  std::vector<std::pair<std::string, int>> writesSeen;
  for (const Call& call : calls()) {
    if (state.readsServed && call.writes.empty()) continue;
    for (bool cancel : {false, true}) {
      endsWithItsContext(call, manager, cancel);
      if (!call.writes.empty()) writesSeen.emplace_back(call.writes, received(set, members, call.writes));
    }
  }
  if (state.recover) state.recover(set);
  if (state.frozen) return;
  // Long enough for a call left waiting for a member to have sent its bytes, if it could.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const int inserts = received(set, members, "insert");
  for (const auto& [command, seen] : writesSeen) {
    if (command == "insert") continue;
    EXPECT_EQ(received(set, members, command), seen) << command << " after its call returned";
  }
  EXPECT_LE(inserts, writesSeen.back().second) << "an insert after its call returned";
}

INSTANTIATE_TEST_SUITE_P(
    States, FailoverState,
    ::testing::Values(
        // Two secondaries: reads find a member, writes and primary-only commands never do.
        State{"NoPrimary", R"({"members": ["secondary", "primary"]})", "&readPreference=secondaryPreferred",
              [](ReplicaSetPeer& set) {
                set.Control("stepdown 1");
                std::this_thread::sleep_for(std::chrono::seconds(1));
              },
              [](ReplicaSetPeer& set) { set.Control("elect 0"); }, false, true},
        State{"EveryMemberDead", R"({"members": ["primary", "secondary"]})", "",
              [](ReplicaSetPeer& set) {
                set.Control("kill 0");
                set.Control("kill 1");
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
              },
              [](ReplicaSetPeer& set) { set.Control("revive 0"); }},
        State{"Frozen", R"({"members": ["primary", "secondary"]})", "",
              [](ReplicaSetPeer& set) { set.Freeze(); }, [](ReplicaSetPeer& set) { set.Thaw(); }, true}),
    [](const auto& info) { return info.param.name; });

// A write whose first attempt the set holds, cut by its deadline while the set fails over, and
// whose driver retry then finds a member again: each state sends the retry's bytes after the
// call returned, where the layer refuses them. Every member together logs one insert, the first
// attempt, sent before the call returned; its outcome is unknown.
struct AfterReturn {
  std::string name;
  std::string members;
  std::vector<std::string> during;  // at 300 ms, while the first attempt is held
  std::vector<std::string> after;   // at 1 s, once the caller has gone
};

void PrintTo(const AfterReturn& state, std::ostream* os) { *os << state.name; }

class NoWriteAfterItsCallReturned : public ::testing::TestWithParam<AfterReturn> {};

TEST_P(NoWriteAfterItsCallReturned, InAnyFailover) {
  const AfterReturn& state = GetParam();
  Quiet quiet;
  ReplicaSetPeer set(R"({"members": )" + state.members +
                     R"(, "rules": [{"member": 0, "command": "insert", "replies": ["stall"]}]})");
  const size_t members = state.members == R"(["primary"])" ? 1 : 2;
  const std::vector<size_t> seeds = members == 1 ? std::vector<size_t>{0} : std::vector<size_t>{0, 1};
  auto manager = NewManager(set.Url(seeds, "stat", "replicaSet=rs0&heartbeatFrequencyMS=500"));
  ASSERT_FALSE(manager->Connect());
  auto steer = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(milliseconds(300));
    for (const auto& line : state.during) set.Control(line);
    std::this_thread::sleep_for(milliseconds(700));
    for (const auto& line : state.after) set.Control(line);
  });
  Error err;
  const double took =
      secondsOf([&] { err = calls()[2].run(manager, Context::Background().WithTimeout(kEnd)); });
  steer.get();
  EXPECT_THAT(err, ErrorIs(Error::Kind::DeadlineExceeded));
  EXPECT_TRUE(err.IsOutcomeUnknown()) << err.Text();
  EXPECT_LE(took, 0.5 + kLate);
  // Long enough for the retry to find the member back and send its bytes, if it could.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(received(set, members, "insert"), 1) << "inserts the members got";
  // The set serves the next write.
  Error next = calls()[2].run(manager, Context::Background().WithTimeout(std::chrono::seconds(5)));
  EXPECT_FALSE(next) << next.Text();
}

INSTANTIATE_TEST_SUITE_P(
    States, NoWriteAfterItsCallReturned,
    ::testing::Values(
        AfterReturn{"APrimaryThatHoldsTheWrite", R"(["primary", "secondary"])", {}, {}},
        AfterReturn{"NoPrimary", R"(["primary", "secondary"])", {"stepdown 0"}, {"elect 0"}},
        AfterReturn{"AnElection", R"(["primary", "secondary"])", {"stepdown 0"}, {"elect 1"}},
        AfterReturn{"EveryMemberDead", R"(["primary", "secondary"])", {"kill 0", "kill 1"}, {"revive 0"}},
        AfterReturn{"AFrozenMember", R"(["primary", "secondary"])", {"freeze 0"}, {"thaw 0"}},
        AfterReturn{"AStoreKilledAndRestarted", R"(["primary"])", {"kill 0"}, {"revive 0"}}),
    [](const auto& info) { return info.param.name; });

// A write with a deadline on a set that has no member taking writes waits for one before it is
// handed to the driver: no call is left waiting inside the driver's own selection, holding a
// pooled client, once its caller has gone.
TEST(Failover, AWriteWithoutAWritableMemberLeavesNoCallInsideTheDriver) {
  Quiet quiet;
  ReplicaSetPeer set(R"({"members": ["secondary", "secondary"]})");
  auto manager = NewManager(set.Url({0, 1}, "stat", "replicaSet=rs0&readPreference=secondaryPreferred"));
  ASSERT_FALSE(manager->Connect());
  for (const Call& call : calls()) {
    if (call.writes.empty() || call.name == "a transaction") continue;
    SCOPED_TRACE(call.name);
    Error err = call.run(manager, Context::Background().WithTimeout(milliseconds(300)));
    EXPECT_THAT(err, ErrorIs(Error::Kind::DeadlineExceeded));
    EXPECT_FALSE(err.IsOutcomeUnknown());
    EXPECT_EQ(CallsLeftRunning(), 0);
  }
}

// Reads served by secondaries still answer while no member takes writes.
TEST(Failover, ReadsForSecondariesGoOnWithoutAPrimary) {
  Quiet quiet;
  ReplicaSetPeer set(R"({"members": ["secondary", "secondary"]})");
  auto manager = NewManager(set.Url({0, 1}, "stat", "replicaSet=rs0&readPreference=secondaryPreferred"));
  ASSERT_FALSE(manager->Connect());
  std::vector<M> out;
  Error err = MongoTool(manager, "t").Find(Context::Background().WithTimeout(kEnd), &out, M{});
  EXPECT_FALSE(err) << err.Text();
}

// The first attempt meets a primary that steps down; the next is elected two seconds later.
TEST(Failover, ACallDuringAnElectionEndsAtItsDeadlineAndItsRetryIsNeverSent) {
  for (const Call& call : calls()) {
    // Index creation is no retryable write: the step-down's error comes back at once.
    if (call.writes.empty() || call.name == "a transaction" || call.name == "an index creation") continue;
    SCOPED_TRACE(call.name);
    Quiet quiet;
    ReplicaSetPeer set(R"({"members": ["primary", "secondary"],
                           "rules": [{"member": 0, "command": ")" +
                       call.writes + R"(", "replies": [{"$stepdown": 2}]}]})");
    auto manager = NewManager(set.Url({0, 1}, "stat", "replicaSet=rs0"));
    ASSERT_FALSE(manager->Connect());
    Error err;
    const double took = secondsOf([&] { err = call.run(manager, Context::Background().WithTimeout(kEnd)); });
    // The step-down's answer told that the first attempt was not applied, and the retry never
    // went out: the outcome is known.
    EXPECT_THAT(err, ErrorIs(Error::Kind::DeadlineExceeded, "context deadline exceeded"));
    EXPECT_LE(took, 0.5 + kLate);
    // The driver's retry waits for the new primary after the caller has gone; it sends nothing.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(set.Member(1).Count(call.writes), 0);
    // The deployment serves the next call on its new primary.
    Error next = call.run(manager, Context::Background().WithTimeout(std::chrono::seconds(5)));
    EXPECT_TRUE(!next || next.IsNoDocuments()) << next.Text();
  }
}

// Calls without a deadline keep the driver's retry: the write goes to the new primary, once.
TEST(Failover, ACallWithoutADeadlineIsRetriedOnTheNewPrimary) {
  Quiet quiet;
  ReplicaSetPeer set(R"({"members": ["primary", "secondary"],
                         "rules": [{"member": 0, "command": "insert", "replies": [{"$stepdown": 1}]}]})");
  auto manager = NewManager(set.Url({0, 1}, "stat", "replicaSet=rs0"));
  ASSERT_FALSE(manager->Connect());
  Error err = MongoTool(manager, "t").InsertOneTiny(Context::Background(), M{{"n", 1}});
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(set.Member(1).Count("insert"), 1);
}

TEST(Failover, ConnectSeesAPrimaryElectedDuringItsWaitAtOnce) {
  Quiet quiet;
  ReplicaSetPeer set(R"({"members": ["secondary", "secondary"]})");
  auto elect = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    set.Control("elect 0");
  });
  // The monitors check every ten seconds unless asked: the wait asks them.
  auto manager = NewManager(set.Url({0, 1}, "stat", "replicaSet=rs0"));
  Error err;
  const double took = secondsOf([&] { err = manager->Connect(); });
  elect.get();
  EXPECT_FALSE(err) << err.Text();
  EXPECT_LE(took, 1.5 + 0.6);
}

TEST(Failover, ConnectEndsWithItsContextAndNamesTheMembers) {
  Quiet quiet;
  ReplicaSetPeer set(R"({"members": ["secondary", "secondary"]})");
  // Reads of the primary only: a set without one has nothing to ping.
  auto manager = NewManager(set.Url({0, 1}, "stat", "replicaSet=rs0"));
  Error err;
  const double took =
      secondsOf([&] { err = manager->Connect(Context::Background().WithTimeout(milliseconds(2000))); });
  EXPECT_THAT(err, ErrorIs(Error::Kind::DeadlineExceeded));
  EXPECT_NE(err.Text().find(set.Host(0) + ": RSSecondary"), std::string::npos) << err.Text();
  EXPECT_LE(took, 2.0 + kLate);

  Context cancelled = Context::Background().WithCancel();
  auto cancelledAt = cancelAfter(cancelled, kEnd);
  err = manager->Connect(cancelled);
  const auto returned = Clock::now();
  EXPECT_THAT(err, ErrorIs(Error::Kind::Cancelled, "context canceled"));
  EXPECT_LE(std::chrono::duration<double>(returned - cancelledAt.get()).count(), kLate);
}

// Sixteen threads of 100 ms calls while the primary is killed and comes back.
TEST(Failover, ManyCallsInFlightEndWithTheirDeadlinesWhileTheStoreDiesAndComesBack) {
  Quiet quiet;
  ReplicaSetPeer set(R"({"members": ["primary"]})");
  auto manager = NewManager(set.Url({0}, "stat", "replicaSet=rs0&heartbeatFrequencyMS=500"));
  ASSERT_FALSE(manager->Connect());
  std::atomic<bool> done{false};
  std::vector<std::future<double>> threads;
  for (int t = 0; t < 16; ++t) {
    threads.push_back(std::async(std::launch::async, [&, t] {
      double slowest = 0;
      const Call& call = calls()[t % 3];  // reads, counts and inserts
      while (!done) {
        const double took =
            secondsOf([&] { (void)call.run(manager, Context::Background().WithTimeout(milliseconds(100))); });
        slowest = std::max(slowest, took);
      }
      return slowest;
    }));
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  set.Control("kill 0");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  set.Control("revive 0");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  done = true;
  double slowest = 0;
  for (auto& thread : threads) slowest = std::max(slowest, thread.get());
  EXPECT_LE(slowest, 0.1 + kLate);
  // The store serves calls again once it is back.
  Error err = calls()[2].run(manager, Context::Background().WithTimeout(std::chrono::seconds(5)));
  EXPECT_FALSE(err) << err.Text();
}

// A primary frozen as a machine that stopped (its port accepts connections, nothing answers),
// and another member elected two seconds later. Calls whose callers left while the frozen
// member held them must not keep the pool's clients: once the election is known, bounded calls
// get clients and succeed on the new primary again.
class FrozenPrimary : public ::testing::TestWithParam<int> {};

TEST_P(FrozenPrimary, BoundedCallsSucceedAgainWithinASecondOfTheElection) {
  const int threads = GetParam();
  Quiet quiet;
  ReplicaSetPeer set(R"({"members": ["primary", "secondary", "secondary"]})");
  auto manager = NewManager(set.Url({0, 1, 2}, "stat", "replicaSet=rs0&heartbeatFrequencyMS=500"));
  ASSERT_FALSE(manager->Connect());
  struct Ended {
    Clock::time_point start;
    bool ok;
    std::string why;
  };
  std::atomic<bool> done{false};
  std::vector<std::future<std::vector<Ended>>> running;
  for (int t = 0; t < threads; ++t) {
    running.push_back(std::async(std::launch::async, [&, t] {
      std::vector<Ended> ended;
      MongoTool tool(manager, "t");
      for (int n = 0; !done; ++n) {
        // Deadlines from 50 to 500 ms; reads and inserts.
        const auto deadline = milliseconds(50 + (t * 37 + n * 91) % 451);
        const Context ctx = Context::Background().WithTimeout(deadline);
        const auto start = Clock::now();
        Error err;
        if ((t + n) % 2 == 0) {
          M found;
          err = tool.FindOne(ctx, &found, M{{"_id", n}});
        } else {
          err = tool.InsertOneTiny(ctx, M{{"n", n}});
        }
        ended.push_back({start, !err, err.Text()});
      }
      return ended;
    }));
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto frozen = Clock::now();
  set.Control("freeze 0");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  set.Control("elect 1");
  const auto elected = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(4));
  done = true;
  // Calls before the freeze tell what the peer serves at this load (a loopback peer in Python
  // misses some 50 ms deadlines under 64 threads); calls in each half second from one second
  // after the election on must fare as well.
  struct Tally {
    int calls = 0, failed = 0;
    double failedShare() const { return calls == 0 ? 1.0 : static_cast<double>(failed) / calls; }
  };
  Tally before;
  std::vector<Tally> after(6);
  for (auto& thread : running) {
    for (const Ended& e : thread.get()) {
      Tally* tally = nullptr;
      if (e.start < frozen) {
        tally = &before;
      } else if (e.start >= elected + std::chrono::seconds(1)) {
        const auto bin =
            static_cast<size_t>((e.start - elected - std::chrono::seconds(1)) / milliseconds(500));
        if (bin < after.size()) tally = &after[bin];
      }
      if (tally == nullptr) continue;
      ++tally->calls;
      tally->failed += e.ok ? 0 : 1;
    }
  }
  set.Control("thaw 0");
  ASSERT_GT(before.calls, threads);
  const double allowed = std::min(1.0, 2 * before.failedShare() + 0.05);
  for (size_t i = 0; i < after.size(); ++i) {
    SCOPED_TRACE("calls started " + std::to_string(1.0 + 0.5 * static_cast<double>(i)) +
                 " s after the election");
    EXPECT_GT(after[i].calls, 0);
    EXPECT_LE(after[i].failedShare(), allowed)
        << after[i].failed << " of " << after[i].calls << " failed; before the freeze " << before.failed
        << " of " << before.calls;
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, FrozenPrimary, ::testing::Values(16, 64));

}  // namespace
}  // namespace orvik::mongos
