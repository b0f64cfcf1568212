// Deadlines against a peer that stops answering: Connect's five seconds and a context's
// deadline bound every wait, whatever stage the exchange is at.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/log/log.hpp"
#include "common/mongos/mongo_tool.hpp"
#include "tests/support/driver.hpp"
#include "tests/support/error_is.hpp"
#include "tests/support/peer.hpp"
#include "tests/support/ports.hpp"
#include "tests/support/timing.hpp"

namespace orvik::mongos {
namespace {

using testing::secondsOf;

using Seconds = std::chrono::duration<double>;

TEST(PeerDeadline, ConnectGivesUpOnAStalledPingAfterFiveSeconds) {
  testing::FaultPeer peer(R"([{"command": "ping", "always": "stall"}])");
  auto previous = log::BaseLog().SetSink([](std::string_view) {});
  auto manager = NewManager(peer.Url("stat"));
  Error err;
  double took = secondsOf([&] { err = manager->Connect(); });
  log::BaseLog().SetSink(previous);
  EXPECT_TRUE(err);
  EXPECT_FALSE(manager->Connected());
  EXPECT_GE(took, 4.5);
  EXPECT_LE(took, 5.5);
}

Error readAll(const MongoTool& tool, const Context& ctx) {
  std::vector<M> out;
  return tool.Find(ctx, &out, M{});
}

Error insertOne(const MongoTool& tool, const Context& ctx) { return tool.InsertOneTiny(ctx, M{{"n", 1}}); }

struct StallCase {
  std::string name;
  std::string rules;
  std::function<Error(const MongoTool&, const Context&)> call;
  bool write = false;  // the store received it: whether it applied it is unknown
};

// The text of a call that its context ended: a write the store received may have been applied.
std::string endedText(const std::string& context, bool write) {
  if (!write) return context;
  return context + ": the write was sent and no reply came, so whether the store applied it is unknown";
}

TEST(PeerDeadline, AnOperationEndsAtItsDeadlineWhereverThePeerStalls) {
  const std::vector<StallCase> cases = {
      {"a read", R"([{"command": "find", "always": "stall"}])", readAll},
      {"a cursor's second batch",
       R"([{"command": "find", "always": {"ok": 1, "cursor": {"id": {"$numberLong": "42"}, "ns": "stat.t",
                                          "firstBatch": [{"_id": 1}]}}},
           {"command": "getMore", "always": "stall"}])",
       readAll},
      {"an insert", R"([{"command": "insert", "always": "stall"}])", insertOne, true},
      {"a count", R"([{"command": "aggregate", "always": "stall"}])",
       [](const MongoTool& tool, const Context& ctx) { return tool.Count(ctx, M{}).second; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FaultPeer peer(c.rules);
    auto manager = NewManager(peer.Url("stat"));
    ASSERT_FALSE(manager->Connect());
    MongoTool tool(manager, "t");
    Error err;
    double took =
        secondsOf([&] { err = c.call(tool, Context::Background().WithTimeout(std::chrono::seconds(2))); });
    EXPECT_THAT(err, testing::ErrorIs(Error::Kind::DeadlineExceeded,
                                      endedText("context deadline exceeded", c.write)));
    EXPECT_EQ(err.IsOutcomeUnknown(), c.write);
    EXPECT_GE(took, 1.9);
    EXPECT_LE(took, 2.5);
  }
}

// Writes that the store answers right at their deadline: each either returns the store's
// answer or, when its caller left first, says that its outcome is unknown. One that says only
// that its deadline passed was never sent: a caller may send it again.
TEST(PeerDeadline, AWriteAnsweredAtItsDeadlinesEdgeIsItsResultOrOfUnknownOutcome) {
  constexpr int kCalls = 60;
  std::string replies;
  for (int i = 0; i < kCalls; ++i) {
    // Answers from 6 ms before the deadline to 6 ms after it.
    replies +=
        (i == 0 ? "" : ", ") + std::string(R"({"$later": )") + std::to_string(0.194 + 0.0002 * i) + "}";
  }
  testing::FaultPeer peer(R"([{"command": "insert", "replies": [)" + replies + "]}]");
  auto manager = NewManager(peer.Url("stat"));
  ASSERT_FALSE(manager->Connect());
  MongoTool tool(manager, "t");
  int answered = 0, unknown = 0, unsent = 0;
  for (int i = 0; i < kCalls; ++i) {
    Error err = insertOne(tool, Context::Background().WithTimeout(std::chrono::milliseconds(200)));
    if (!err) {
      ++answered;
      continue;
    }
    EXPECT_THAT(err, testing::ErrorIs(Error::Kind::DeadlineExceeded)) << "call " << i;
    (err.IsOutcomeUnknown() ? unknown : unsent) += 1;
  }
  // The peer's own timers vary: the answers fall on both sides of the deadline.
  std::printf("edge: %d answered, %d of unknown outcome, %d never sent\n", answered, unknown, unsent);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(peer.Count("insert"), answered + unknown)
      << "every insert the peer got was answered or is unknown";
}

// Takes the one client of a pool of one with a read that stalls until its deadline.
std::future<Error> holdTheOnlyClient(const MongoTool& tool, std::chrono::seconds deadline) {
  auto holder = std::async(std::launch::async, [&tool, deadline] {
    return readAll(tool, Context::Background().WithTimeout(deadline));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return holder;
}

TEST(PeerDeadline, AWaitForAPooledClientEndsAtTheDeadline) {
  testing::FaultPeer peer(R"([{"command": "find", "always": "stall"}])");
  auto manager = NewManager(peer.Url("stat") + "&maxPoolSize=1");
  ASSERT_FALSE(manager->Connect());
  MongoTool tool(manager, "t");
  auto holder = holdTheOnlyClient(tool, std::chrono::seconds(4));
  Error err;
  double took = secondsOf([&] {
    err = tool.InsertOneTiny(Context::Background().WithTimeout(std::chrono::seconds(2)), M{{"n", 1}});
  });
  EXPECT_THAT(err, testing::ErrorIs(Error::Kind::DeadlineExceeded, "context deadline exceeded"));
  EXPECT_GE(took, 1.9);
  EXPECT_LE(took, 2.5);
  EXPECT_EQ(peer.Count("insert"), 0);
  EXPECT_THAT(holder.get(), testing::ErrorIs(Error::Kind::DeadlineExceeded, "context deadline exceeded"));
}

TEST(PeerDeadline, CancellationEndsAPoolWait) {
  testing::FaultPeer peer(R"([{"command": "find", "always": "stall"}])");
  auto manager = NewManager(peer.Url("stat") + "&maxPoolSize=1");
  ASSERT_FALSE(manager->Connect());
  MongoTool tool(manager, "t");
  auto holder = holdTheOnlyClient(tool, std::chrono::seconds(3));
  Context ctx = Context::Background().WithCancel();
  auto canceller = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ctx.Cancel();
  });
  Error err;
  double took = secondsOf([&] { err = tool.InsertOneTiny(ctx, M{{"n", 1}}); });
  EXPECT_THAT(err, testing::ErrorIs(Error::Kind::Cancelled, "context canceled"));
  EXPECT_LE(took, 1.5);
  canceller.get();
  EXPECT_TRUE(holder.get());
}

TEST(PeerDeadline, RetriesFollowTheStringWithOrWithoutADeadline) {
  const std::string notPrimary =
      R"({"ok": 0, "code": 10107, "codeName": "NotWritablePrimary", "errmsg": "not primary"})";
  struct Case {
    std::string name, options;
    bool succeeds;
    int finds;
  };
  const std::vector<Case> cases = {
      {"not stated: the driver retries", "", true, 2},
      {"retryReads=true", "&retryReads=true", true, 2},
      {"retryReads=false", "&retryReads=false", false, 1},
  };
  for (const auto& c : cases) {
    for (bool deadline : {false, true}) {
      SCOPED_TRACE(c.name + (deadline ? ", with a deadline" : ", without one"));
      testing::FaultPeer peer(R"([{"command": "find", "replies": [)" + notPrimary + "]}]");
      auto manager = NewManager(peer.Url("stat") + c.options);
      ASSERT_FALSE(manager->Connect());
      Context ctx =
          deadline ? Context::Background().WithTimeout(std::chrono::seconds(5)) : Context::Background();
      std::vector<M> out;
      Error err = New(manager, "t")->Find(ctx, &out, M{});
      EXPECT_EQ(!err, c.succeeds) << err.Text();
      EXPECT_EQ(peer.Count("find"), c.finds);
    }
  }
}

TEST(PeerDeadline, CancellationEndsABlockedCall) {
  const std::vector<StallCase> cases = {
      {"a read", R"([{"command": "find", "always": "stall"}])", readAll},
      {"an insert", R"([{"command": "insert", "always": "stall"}])", insertOne, true},
      {"a find-and-modify", R"([{"command": "findAndModify", "always": "stall"}])",
       [](const MongoTool& tool, const Context& ctx) {
         M found;
         return tool.FindOneAndUpdateReturnTiny(ctx, &found, M{{"_id", 1}}, M{{"$inc", M{{"n", 1}}}}, true);
       },
       true},
  };
  for (const auto& c : cases) {
    for (bool deadline : {false, true}) {
      SCOPED_TRACE(c.name + (deadline ? ", under a deadline" : ""));
      testing::FaultPeer peer(c.rules);
      auto manager = NewManager(peer.Url("stat"));
      ASSERT_FALSE(manager->Connect());
      MongoTool tool(manager, "t");
      Context base =
          deadline ? Context::Background().WithTimeout(std::chrono::seconds(20)) : Context::Background();
      Context ctx = base.WithCancel();
      auto canceller = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        ctx.Cancel();
      });
      Error err;
      double took = secondsOf([&] { err = c.call(tool, ctx); });
      canceller.get();
      // A write the store received and never answered may have been applied.
      EXPECT_THAT(err, testing::ErrorIs(Error::Kind::Cancelled,
                                        c.name == "a read" ? "context canceled"
                                                           : "context canceled: the write was sent and no "
                                                             "reply came, so whether the store applied it is "
                                                             "unknown"));
      EXPECT_GE(took, 0.45);
      EXPECT_LE(took, 1.0);
    }
  }
}

TEST(PeerDeadline, CallsWithADeadlineRunOnThePooledConnection) {
  testing::FaultPeer peer("[]");
  auto manager = NewManager(peer.Url("stat"));
  ASSERT_FALSE(manager->Connect());
  const int afterConnect = peer.Connections();
  const int appAfterConnect = peer.AppConnections();
  MongoTool tool(manager, "t");
  for (int i = 0; i < 20; ++i) {
    Context ctx = i % 2 ? Context::Background() : Context::Background().WithTimeout(std::chrono::seconds(2));
    M found;
    Error err = tool.FindOne(ctx, &found, M{{"_id", i}});
    EXPECT_FALSE(err) << err.Text();
    ASSERT_FALSE(tool.InsertOneTiny(ctx, M{{"n", i}}));
  }
  // The monitor's connection and one application connection, which every call then shares.
  EXPECT_EQ(afterConnect, 2);
  EXPECT_EQ(appAfterConnect, 1);
  EXPECT_EQ(peer.Connections(), afterConnect);
  EXPECT_EQ(peer.Count("insert"), 20);
}

TEST(PeerDeadline, AConnectionCutByTheDeadlineIsDroppedAndTheNextCallConnectsAnew) {
  testing::FaultPeer peer(R"([{"command": "find", "replies": ["stall"]}])");
  auto manager = NewManager(peer.Url("stat"));
  ASSERT_FALSE(manager->Connect());
  MongoTool tool(manager, "t");
  std::vector<M> out;
  Error cut = tool.Find(Context::Background().WithTimeout(std::chrono::milliseconds(500)), &out, M{});
  EXPECT_THAT(cut, testing::ErrorIs(Error::Kind::DeadlineExceeded, "context deadline exceeded"));
  Error next = tool.Find(Context::Background(), &out, M{});
  EXPECT_FALSE(next) << next.Text();
  EXPECT_EQ(peer.Count("find"), 2);
  EXPECT_EQ(peer.AppConnections(), 2);
}

TEST(PeerDeadline, AStoreThatWentAwayFailsTheNextCallInTime) {
  // The next call checks the deployment again: its check on the closed connection fails, and
  // so does the new connection the check then tries.
  for (bool deadline : {true, false}) {
    SCOPED_TRACE(deadline ? "with a deadline" : "without one");
    testing::FaultPeer peer("[]");
    auto manager = NewManager(peer.Url("stat") + "&heartbeatFrequencyMS=500&serverSelectionTimeoutMS=1000");
    ASSERT_FALSE(manager->Connect());
    MongoTool tool(manager, "t");
    peer.Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    Context ctx =
        deadline ? Context::Background().WithTimeout(std::chrono::seconds(2)) : Context::Background();
    auto call = std::async(std::launch::async, [&] { return readAll(tool, ctx); });
    if (call.wait_for(std::chrono::seconds(10)) == std::future_status::timeout) {
      ADD_FAILURE() << "the call has not returned after 10 s";
      std::_Exit(1);  // the call's thread is stuck; nothing else can end the test
    }
    EXPECT_TRUE(call.get());
  }
}

TEST(PeerDeadline, EveryClientThePoolMakesOrRemakesIsBounded) {
  // With minPoolSize the driver destroys clients it takes back beyond that number and makes
  // new ones later: each must be bounded as the first was (its stream initiator set anew).
  for (const std::string options : {"", "&minPoolSize=1"}) {
    SCOPED_TRACE(options);
    testing::FaultPeer peer(R"([{"command": "find", "always": "stall"}])");
    auto previous = log::BaseLog().SetSink([](std::string_view) {});
    auto manager = NewManager(peer.Url("stat") + options);
    ASSERT_FALSE(manager->Connect());
    log::BaseLog().SetSink(previous);
    MongoTool tool(manager, "t");
    for (int round = 0; round < 3; ++round) {
      std::vector<std::future<double>> calls;
      for (int i = 0; i < 4; ++i) {
        calls.push_back(std::async(std::launch::async, [&] {
          return secondsOf([&] {
            EXPECT_THAT(readAll(tool, Context::Background().WithTimeout(std::chrono::milliseconds(300))),
                        testing::ErrorIs(Error::Kind::DeadlineExceeded, "context deadline exceeded"));
          });
        }));
      }
      // The first round's new connections may have their handshakes cut: the driver then marks
      // the store unknown, and the retry it owes a read waits for the monitor's next check.
      for (auto& call : calls) EXPECT_LT(call.get(), round == 0 ? 2.0 : 0.6);
    }
  }
}

TEST(PeerDeadline, AShortDeadlineHoldsWhenAStoreFreezesAndCallsGoOnWhenItThaws) {
  testing::FaultPeer peer("[]");
  auto manager = NewManager(peer.Url("stat") + "&heartbeatFrequencyMS=500");
  ASSERT_FALSE(manager->Connect());
  MongoTool tool(manager, "t");
  ASSERT_FALSE(readAll(tool, Context::Background()));
  peer.Freeze();
  for (int i = 0; i < 3; ++i) {
    Error err;
    const double took = secondsOf(
        [&] { err = readAll(tool, Context::Background().WithTimeout(std::chrono::milliseconds(50))); });
    EXPECT_TRUE(err);
    EXPECT_LT(took, 0.2) << err.Text();
  }
  peer.Thaw();
  // The first call after the thaw may meet the connection the freeze cut; from then on the
  // deadline calls succeed again at once, the monitor having checked the store anew.
  const auto thawed = std::chrono::steady_clock::now();
  Error err;
  for (int i = 0; i < 40; ++i) {
    err = readAll(tool, Context::Background().WithTimeout(std::chrono::milliseconds(200)));
    if (!err) break;
  }
  EXPECT_FALSE(err) << err.Text();
  EXPECT_LT(Seconds(std::chrono::steady_clock::now() - thawed).count(), 1.5);
}

// Every check of the member failed: the kind is the servers', not the deadline's, which passed
// only because of them.
TEST(PeerDeadline, ConnectGivesUpOnAnUnreachableStoreWithinFiveSeconds) {
  auto previous = log::BaseLog().SetSink([](std::string_view) {});
  const std::string host = "127.0.0.1:" + std::to_string(testing::ClosedLoopbackPort());
  auto manager = NewManager("mongodb://" + host + "/stat");
  Error err;
  double took = secondsOf([&] { err = manager->Connect(); });
  log::BaseLog().SetSink(previous);
  EXPECT_THAT(
      err, testing::ErrorIs(Error::Kind::ServerSelection,
                            "No suitable servers found: [Failed to connect to target host: " + host + "]"));
  EXPECT_GE(took, 4.5);
  EXPECT_LE(took, 5.5);
}

}  // namespace
}  // namespace orvik::mongos

namespace orvik::mongos {
namespace {

// The driver's own pool, reading from the peer without a deadline.
class DriverPool {
 public:
  explicit DriverPool(const std::string& url)
      : uri_(mongoc_uri_new(url.c_str())), pool_(mongoc_client_pool_new(uri_.get())) {}
  ~DriverPool() { mongoc_client_pool_destroy(pool_); }
  // Reads the whole collection: "" when it succeeded, else the driver's message.
  std::string Find() {
    mongoc_client_t* client = mongoc_client_pool_pop(pool_);
    mongoc_collection_t* collection = mongoc_client_get_collection(client, "stat", "t");
    bson_t filter = BSON_INITIALIZER;
    mongoc_cursor_t* cursor = mongoc_collection_find_with_opts(collection, &filter, nullptr, nullptr);
    const bson_t* doc = nullptr;
    while (mongoc_cursor_next(cursor, &doc)) {
    }
    bson_error_t error{};
    std::string message = mongoc_cursor_error(cursor, &error) ? error.message : "";
    mongoc_cursor_destroy(cursor);
    mongoc_collection_destroy(collection);
    mongoc_client_pool_push(pool_, client);
    return message;
  }

 private:
  testing::UriPtr uri_;
  mongoc_client_pool_t* pool_;
};

TEST(PeerDeadline, WithoutADeadlineAFrozenStoreHoldsAReadForTwiceTheSocketTimeOut) {
  // The read waits socketTimeoutMS; the retry it is owed gets a new connection, which the
  // kernel still accepts for the frozen process, and its handshake waits socketTimeoutMS
  // again. The driver's own pool takes as long and names the same handshake.
  for (bool driver : {false, true}) {
    SCOPED_TRACE(driver ? "the driver's own pool" : "the layer");
    testing::FaultPeer peer("[]");
    const std::string url = peer.Url("stat") + "&socketTimeoutMS=1500&connectTimeoutMS=1000";
    auto manager = NewManager(url);
    ASSERT_FALSE(manager->Connect());
    MongoTool tool(manager, "t");
    DriverPool own(url);
    auto read = [&] { return driver ? own.Find() : readAll(tool, Context::Background()).Text(); };
    ASSERT_EQ(read(), "");
    peer.Freeze();
    std::string message;
    const double took = secondsOf([&] { message = read(); });
    peer.Thaw();
    std::printf("frozen store, %s: %.2f s: %s\n", driver ? "driver pool" : "layer", took, message.c_str());
    EXPECT_NE(message.find("socket error or timeout"), std::string::npos) << message;
    EXPECT_GE(took, 2.9) << message;
    EXPECT_LE(took, 4.0) << message;
  }
}

}  // namespace
}  // namespace orvik::mongos
