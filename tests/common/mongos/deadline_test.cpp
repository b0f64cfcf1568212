// Deadlines against a peer that stops answering: Connect's five seconds and a context's
// deadline bound every wait, whatever stage the exchange is at.
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/log/log.hpp"
#include "common/mongos/mongo_tool.hpp"
#include "tests/support/peer.hpp"

namespace orvik::mongos {
namespace {

using Seconds = std::chrono::duration<double>;

template <class Fn>
double secondsOf(Fn&& fn) {
  auto start = std::chrono::steady_clock::now();
  fn();
  return Seconds(std::chrono::steady_clock::now() - start).count();
}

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

struct StallCase {
  std::string name;
  std::string rules;
  std::function<Error(const MongoTool&, const Context&)> call;
};

TEST(PeerDeadline, AnOperationEndsAtItsDeadlineWhereverThePeerStalls) {
  const std::vector<StallCase> cases = {
      {"a read", R"([{"command": "find", "always": "stall"}])",
       [](const MongoTool& tool, const Context& ctx) {
         std::vector<M> out;
         return tool.Find(ctx, &out, M{});
       }},
      {"a cursor's second batch",
       R"([{"command": "find", "always": {"ok": 1, "cursor": {"id": {"$numberLong": "42"}, "ns": "stat.t",
                                          "firstBatch": [{"_id": 1}]}}},
           {"command": "getMore", "always": "stall"}])",
       [](const MongoTool& tool, const Context& ctx) {
         std::vector<M> out;
         return tool.Find(ctx, &out, M{});
       }},
      {"an insert", R"([{"command": "insert", "always": "stall"}])",
       [](const MongoTool& tool, const Context& ctx) {
         return tool.InsertOneTiny(ctx, M{{"n", 1}});
       }},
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
    EXPECT_EQ(err.Text(), "context deadline exceeded");
    EXPECT_GE(took, 1.9);
    EXPECT_LE(took, 2.5);
  }
}

// Takes the one client of a pool of one with a read that stalls until its deadline.
std::future<Error> holdTheOnlyClient(const MongoTool& tool, std::chrono::seconds deadline) {
  auto holder = std::async(std::launch::async, [&tool, deadline] {
    std::vector<M> out;
    return tool.Find(Context::Background().WithTimeout(deadline), &out, M{});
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
  EXPECT_EQ(err.Text(), "context deadline exceeded");
  EXPECT_GE(took, 1.9);
  EXPECT_LE(took, 2.5);
  EXPECT_EQ(peer.Count("insert"), 0);
  EXPECT_EQ(holder.get().Text(), "context deadline exceeded");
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
  EXPECT_EQ(err.Text(), "context canceled");
  EXPECT_LE(took, 1.5);
  canceller.get();
  EXPECT_TRUE(holder.get());
}

TEST(PeerDeadline, RetriesTheStringAsksForExplicitlyStayUnderADeadline) {
  const std::string notPrimary =
      R"({"ok": 0, "code": 10107, "codeName": "NotWritablePrimary", "errmsg": "not primary"})";
  struct Case {
    std::string name, options;
    bool succeeds;
    int finds;
  };
  const std::vector<Case> cases = {
      {"not stated: no retry under a deadline", "", false, 1},
      {"retryReads=true stays", "&retryReads=true", true, 2},
      {"retryReads=false stays", "&retryReads=false", false, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FaultPeer peer(R"([{"command": "find", "replies": [)" + notPrimary + "]}]");
    auto manager = NewManager(peer.Url("stat") + c.options);
    ASSERT_FALSE(manager->Connect());
    std::vector<M> out;
    Error err =
        New(manager, "t")->Find(Context::Background().WithTimeout(std::chrono::seconds(5)), &out, M{});
    EXPECT_EQ(!err, c.succeeds) << err.Text();
    EXPECT_EQ(peer.Count("find"), c.finds);
  }
}

}  // namespace
}  // namespace orvik::mongos
