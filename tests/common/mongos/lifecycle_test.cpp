// A manager's life around its calls: DisConnect while calls are in flight or waiting, and a
// manager that a process made by fork() inherits.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/mongos/mongo_tool.hpp"
#include "tests/support/peer.hpp"

namespace orvik::mongos {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

Error readAll(const MongoTool& tool, const Context& ctx) {
  std::vector<M> out;
  return tool.Find(ctx, &out, M{});
}

TEST(Lifecycle, DisConnectWhileCallsAreInFlightAndWaitingEndsThemAll) {
  struct Case {
    std::string name, options;
    bool deadline;  // else the socket time-out ends the calls in flight
  };
  const std::vector<Case> cases = {
      {"in flight with a deadline", "", true},
      {"in flight until the socket time-out", "&socketTimeoutMS=1500", false},
  };
  for (const auto& c : cases) {
    for (int run = 0; run < 3; ++run) {
      SCOPED_TRACE(c.name + ", run " + std::to_string(run));
      testing::FaultPeer peer(R"([{"command": "find", "always": "stall"}])");
      auto manager = NewManager(peer.Url("stat") + "&maxPoolSize=2" + c.options);
      ASSERT_FALSE(manager->Connect());
      MongoTool tool(manager, "t");
      std::vector<std::future<Error>> inFlight, waiting;
      const Context bounded = c.deadline ? Context::Background().WithTimeout(std::chrono::milliseconds(1500))
                                         : Context::Background();
      for (int i = 0; i < 2; ++i) {
        inFlight.push_back(std::async(std::launch::async, [&] { return readAll(tool, bounded); }));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      for (int i = 0; i < 2; ++i) {
        waiting.push_back(
            std::async(std::launch::async, [&] { return readAll(tool, Context::Background()); }));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const auto start = Clock::now();
      manager->DisConnect();
      const double took = secondsSince(start);
      EXPECT_LT(took, 5.5);
      EXPECT_FALSE(manager->Connected());
      for (auto& call : waiting) EXPECT_EQ(call.get().Text(), "client is disconnected");
      for (auto& call : inFlight) EXPECT_TRUE(call.get());
      EXPECT_EQ(readAll(tool, Context::Background()).Text(), "client is disconnected");
    }
  }
}

TEST(Lifecycle, AManagerInheritedThroughForkRefusesAndLeavesTheParentsConnectionsAlone) {
  testing::FaultPeer peer("[]");
  auto manager = NewManager(peer.Url("stat"));
  ASSERT_FALSE(manager->Connect());
  MongoTool tool(manager, "t");
  ASSERT_FALSE(tool.InsertOneTiny(Context::Background(), M{{"n", 0}}));
  const pid_t child = ::fork();
  if (child == 0) {
    // Only async-signal-safe exits here: the test framework's state is the parent's.
    Error err = tool.InsertOneTiny(Context::Background(), M{{"n", 1}});
    const bool refused = err.Text().find("after fork(), connect a new manager") != std::string::npos;
    manager->DisConnect();
    ::_exit(refused ? 0 : 1);
  }
  int status = -1;
  const auto start = Clock::now();
  while (::waitpid(child, &status, WNOHANG) == 0 && secondsSince(start) < 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(WIFEXITED(status)) << "the child did not end within 10 s";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's call was not refused";
  for (int i = 0; i < 50; ++i) ASSERT_FALSE(readAll(tool, Context::Background()));
  ASSERT_FALSE(tool.InsertOneTiny(Context::Background(), M{{"n", 2}}));
  EXPECT_EQ(peer.Count("insert"), 2);
  EXPECT_EQ(peer.Count("find"), 50);
}

}  // namespace
}  // namespace orvik::mongos
