// The store layer on scripted deployments of several members: a member that is down, an
// election, a secondary, routers and a set of another name. Where a figure is compared, the
// driver's own client pool is run against the same peer in the same test.
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/log/log.hpp"
#include "common/mongos/mongo_tool.hpp"
#include "tests/support/driver.hpp"
#include "tests/support/peer.hpp"
#include "tests/support/timing.hpp"

namespace orvik::mongos {
namespace {

using testing::Quiet;
using testing::secondsOf;

using Clock = std::chrono::steady_clock;
using testing::ReplicaSetPeer;

// The driver's own pool pinging the deployment: seconds until the ping answered.
double driverPoolPing(const std::string& url) {
  // A pool made for this one call knows no members yet, so the figure is comparable with a first
  // Connect of the layer.
  testing::UriPtr uri(mongoc_uri_new(url.c_str()));
  mongoc_client_pool_t* pool = mongoc_client_pool_new(uri.get());
  mongoc_client_t* client = mongoc_client_pool_pop(pool);
  bson_t* ping = BCON_NEW("ping", BCON_INT32(1));
  bson_error_t error{};
  bool ok = false;
  double took =
      secondsOf([&] { ok = mongoc_client_command_simple(client, "admin", ping, nullptr, nullptr, &error); });
  // The client goes back before the pool is destroyed, as the driver requires. The result is
  // checked after the clean-up, and error was zeroed so that its message can be read whatever
  // happened.
  bson_destroy(ping);
  mongoc_client_pool_push(pool, client);
  mongoc_client_pool_destroy(pool);
  EXPECT_TRUE(ok) << error.message;
  return took;
}

// Positions in the list are the member numbers used by Url, Member and the rules: 0 is the
// primary, 1 the dead member.
const char* kPrimaryAndDead = R"({"members": ["primary", "dead"]})";

TEST(ReplicaSet, ConnectSucceedsAtOnceWithAMemberThatNeverAcceptsAConnection) {
  ReplicaSetPeer set(kPrimaryAndDead);
  // The dead member is left out of the seeds, named last, then named first, since the order in the
  // string must not decide how long Connect takes.
  for (const std::vector<size_t>& seeds : std::vector<std::vector<size_t>>{{0}, {0, 1}, {1, 0}}) {
    // A short connect time-out only so that each pool, closing, joins the dead member's monitor
    // sooner; neither the layer nor the driver waits for it to ping.
    const std::string url = set.Url(seeds, "stat", "replicaSet=rs0&connectTimeoutMS=2000");
    SCOPED_TRACE(url);
    auto manager = NewManager(url);
    Error err;
    const double took = secondsOf([&] { err = manager->Connect(); });
    EXPECT_FALSE(err) << err.Text();
    const double driver = driverPoolPing(url);
    // One second is half the connect time-out of 2 s, so a Connect that waited for the dead member
    // would break it. The second limit compares with the driver on the same machine, allowing half
    // a second of noise.
    EXPECT_LT(took, 1.0) << "the driver's own pool took " << driver << " s";
    EXPECT_LT(took, driver + 0.5);
  }
}

TEST(ReplicaSet, NoCallWaitsForTheConnectTimeOutOfAMemberThatIsDown) {
  ReplicaSetPeer set(kPrimaryAndDead);
  auto manager =
      NewManager(set.Url({0, 1}, "stat", "replicaSet=rs0&heartbeatFrequencyMS=1000&connectTimeoutMS=3000"));
  ASSERT_FALSE(manager->Connect());
  MongoTool tool(manager, "t");
  // The slowest call is kept, not the average, because a single stalled call among sixteen would
  // vanish in a mean. The pauses alone add up to 16 x 250 ms = 4 s, longer than one connection
  // attempt of 3 s, so calls fall inside such an attempt.
  double slowest = 0;
  // Four heartbeats of the dead member's monitor, each waiting 3 s for its connection.
  for (int i = 0; i < 16; ++i) {
    Error err;
    slowest = std::max(slowest, secondsOf([&] { err = tool.Count(Context::Background(), M{}).second; }));
    ASSERT_FALSE(err) << err.Text();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_LT(slowest, 0.5);
}

struct StepDownCase {
  std::string command;  // as the peer logs it
  // Each call turns its outcome into a plain Error, so that writes with different results can
  // share one loop.
  std::function<Error(const MongoTool&, const Context&)> call;
};

// The lsid and txnNumber of a retryable write: the server's once-only guarantee rests on both
// being the same in the retry.
std::string sessionAndNumber(const Bson& doc) {
  bson_iter_t iter;
  std::string out;
  if (bson_iter_init_find(&iter, doc.get(), "lsid")) {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    bson_iter_document(&iter, &length, &data);
    bson_t lsid;
    // The view does not copy: lsid points into the buffer of doc, so doc must outlive it and there
    // is nothing to destroy. The JSON text, in contrast, is allocated by libbson and has to be
    // released with bson_free once it has been copied.
    bson_init_static(&lsid, data, length);
    char* json = bson_as_canonical_extended_json(&lsid, nullptr);
    out = json;
    bson_free(json);
  }
  // The mark # appears when the command carries a txnNumber, which lets the caller see that the
  // write was sent as a retryable one.
  if (bson_iter_init_find(&iter, doc.get(), "txnNumber"))
    out += " #" + std::to_string(bson_iter_as_int64(&iter));
  return out;
}

// Member 0 steps down when it receives the write, and the call has to finish on member 1. Each
// command is tried with and without a deadline, and both ways must retry.
TEST(ReplicaSet, ARetryableWriteSucceedsOnTheNewPrimaryAfterAStepDown) {
  const std::vector<StepDownCase> cases = {
      {"insert",
       [](const MongoTool& t, const Context& c) {
         return t.InsertOneTiny(c, M{{"n", 1}});
       }},
      {"update",
       [](const MongoTool& t, const Context& c) {
         M update{{"$set", M{{"n", 2}}}};
         return t.UpdateOne(c, M{{"_id", 1}}, &update).second;
       }},
      {"findAndModify",
       [](const MongoTool& t, const Context& c) {
         Error err = t.FindOneAndUpdateTiny(c, M{{"_id", 1}}, M{{"$set", M{{"n", 2}}}});
         // Finding no document counts as success here, because the test asks whether the command
         // was retried, not whether it matched.
         return err.IsNoDocuments() ? Error{} : err;
       }},
  };
  for (const auto& c : cases) {
    for (bool deadline : {false, true}) {
      SCOPED_TRACE(c.command + (deadline ? " with a deadline" : " without one"));
      // A fresh set is needed for each run, since the step-down changes which member is primary
      // and the counters must start at zero.
      ReplicaSetPeer set(R"({"members": ["primary", "secondary"],
                             "rules": [{"member": 0, "command": ")" +
                         c.command + R"(", "replies": [{"$stepdown": 2}]}]})");
      auto manager = NewManager(set.Url({0, 1}, "stat", "replicaSet=rs0"));
      ASSERT_FALSE(manager->Connect());
      MongoTool tool(manager, "t");
      const Context ctx =
          deadline ? Context::Background().WithTimeout(std::chrono::seconds(15)) : Context::Background();
      Error err;
      const double took = secondsOf([&] { err = c.call(tool, ctx); });
      EXPECT_FALSE(err) << err.Text();
      // The lower limit shows that the call sat through the election instead of being answered at
      // once; the upper one stays well below the 15 s deadline, so the deadline is not what ended
      // it.
      EXPECT_GE(took, 1.5);
      EXPECT_LT(took, 8.0);
      ASSERT_EQ(set.Member(0).Count(c.command), 1);
      ASSERT_EQ(set.Member(1).Count(c.command), 1);
      // The counts are asserted first so that back() has an entry to read. It takes the last
      // command logged by a member, so no other call may be made between the write and these
      // lines.
      const std::string first = sessionAndNumber(set.Member(0).CommandDocuments().back());
      // Without this check two commands that both lacked a session and a number would give equal
      // strings and pass.
      EXPECT_NE(first.find('#'), std::string::npos) << first;
      EXPECT_EQ(sessionAndNumber(set.Member(1).CommandDocuments().back()), first);
    }
  }
}

// The insert opens the transaction on member 0, which then steps down on receiving the commit. The
// commit is repeated on member 1; the count there is a lower limit, as more than one repeat is
// acceptable.
TEST(ReplicaSet, AStepDownDuringCommitIsRetriedOnTheNewPrimary) {
  ReplicaSetPeer set(R"({"members": ["primary", "secondary"],
                         "rules": [{"member": 0, "command": "commitTransaction", "replies": [{"$stepdown": 2}]}]})");
  auto manager = NewManager(set.Url({0, 1}, "stat", "replicaSet=rs0"));
  ASSERT_FALSE(manager->Connect());
  MongoTool tool(manager, "t");
  Error err = manager->Transaction(Context::Background(), [&](const Context& tx) {
    return tool.InsertOneTiny(tx, M{{"n", 1}});
  });
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(set.Member(0).Count("insert startTransaction"), 1);
  EXPECT_EQ(set.Member(0).Count("commitTransaction"), 1);
  EXPECT_GE(set.Member(1).Count("commitTransaction"), 1);
}

TEST(ReplicaSet, ReadsGoWhereTheReadPreferenceSaysAndNoConnectionToAMemberThatServesNone) {
  struct Case {
    std::string options;
    // The 20 finds must all land on one member: the primary by default, the secondary when the
    // string prefers it.
    int primaryFinds, secondaryFinds;
  };
  for (const Case& c : std::vector<Case>{{"replicaSet=rs0", 20, 0},
                                         {"replicaSet=rs0&readPreference=secondaryPreferred", 0, 20}}) {
    SCOPED_TRACE(c.options);
    ReplicaSetPeer set(R"({"members": ["primary", "secondary"]})");
    auto manager = NewManager(set.Url({0, 1}, "stat", c.options));
    ASSERT_FALSE(manager->Connect());
    MongoTool tool(manager, "t");
    std::vector<std::future<Error>> calls;
    for (int i = 0; i < 20; ++i) {
      // The loop counter is captured by value because it changes while the threads run; the rest
      // is shared by reference. Odd numbers get a deadline and even ones do not, so both kinds of
      // call run side by side.
      calls.push_back(std::async(std::launch::async, [&, i] {
        M found;
        Error err = tool.FindOne(
            i % 2 ? Context::Background().WithTimeout(std::chrono::seconds(5)) : Context::Background(),
            &found, M{{"_id", i}});
        return err;
      }));
    }
    // get() waits for each call, so the counters read below are final.
    for (auto& call : calls) EXPECT_FALSE(call.get());
    EXPECT_FALSE(tool.InsertOneTiny(Context::Background(), M{{"n", 1}}));
    EXPECT_EQ(set.Member(0).Count("find"), c.primaryFinds);
    EXPECT_EQ(set.Member(1).Count("find"), c.secondaryFinds);
    // Writes go to the primary under either preference.
    EXPECT_EQ(set.Member(0).Count("insert"), 1);
    // A member that serves no call gets no application connection: its monitor's alone.
    if (c.secondaryFinds == 0) {
      EXPECT_EQ(set.Member(1).AppConnections(), 0);
    }
  }
}

TEST(ReplicaSet, CallsGoOnWhenOneOfTwoRoutersDies) {
  ReplicaSetPeer set(R"({"members": ["router", "router"]})");
  auto manager = NewManager(set.Url({0, 1}, "stat", ""));
  ASSERT_FALSE(manager->Connect());
  MongoTool tool(manager, "t");
  auto round = [&] {
    for (int i = 0; i < 10; ++i) {
      M found;
      Error err = tool.FindOne(Context::Background(), &found, M{{"_id", i}});
      EXPECT_FALSE(err) << err.Text();
      EXPECT_FALSE(
          tool.InsertOneTiny(Context::Background().WithTimeout(std::chrono::seconds(5)), M{{"n", i}}));
    }
  };
  round();
  set.Control("kill 0");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The first round may have been shared between the routers, so the survivor's count is taken as
  // a baseline. After the kill it must grow by exactly 10: each find of the second round arrives
  // there, and none arrives twice.
  const int finds = set.Member(1).Count("find");
  round();
  EXPECT_EQ(set.Member(1).Count("find"), finds + 10);
}

TEST(ReplicaSet, ASetNameThatDoesNotMatchNamesBothNames) {
  Quiet quiet;
  struct Case {
    std::string members, options, named;
  };
  // One server is in no set at all, the other is in rs0 while the string asks for rs1. The error
  // has to name the host and what was found there, so that a wrong option can be told from a
  // server that is down.
  for (const Case& c : std::vector<Case>{
           {R"(["standalone"])", "replicaSet=rs0", "a standalone server, not a member of replica set 'rs0'"},
           {R"(["primary"])", "replicaSet=rs1", "a member of replica set 'rs0', not of 'rs1'"},
       }) {
    SCOPED_TRACE(c.members + " " + c.options);
    ReplicaSetPeer set(R"({"members": )" + c.members + "}");
    auto manager = NewManager(set.Url({0}, "stat", c.options));
    Error err;
    const double took = secondsOf([&] { err = manager->Connect(); });
    EXPECT_NE(err.Text().find(set.Host(0) + ": it is " + c.named), std::string::npos) << err.Text();
    EXPECT_LT(took, 5.5);
  }
}

// The slow find holds the single client for 3 s. The two inserts start after 0.3 s and give up
// after about 0.5 s each, so both are over by roughly 1.3 s, while the client is still taken.
TEST(ReplicaSet, WaitQueueTimeOutRefusesACallThatWaitsLongerAndMaxPoolSizeBoundsTheClients) {
  ReplicaSetPeer set(R"({"members": ["primary"],
                         "rules": [{"member": 0, "command": "find", "replies": [{"$sleep": 3}]}]})");
  auto manager = NewManager(set.Url({0}, "stat", "replicaSet=rs0&maxPoolSize=1&waitQueueTimeoutMS=500"));
  ASSERT_FALSE(manager->Connect());
  MongoTool tool(manager, "t");
  auto holder = std::async(std::launch::async, [&] {
    M found;
    return tool.FindOne(Context::Background(), &found, M{});
  });
  // Gives the other thread time to take the client; if an insert got it first, it would succeed
  // and the test would fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (bool deadline : {false, true}) {
    SCOPED_TRACE(deadline ? "with a deadline" : "without one");
    Error err;
    const double took = secondsOf([&] {
      // The 10 s deadline is far longer than the queue limit, so the error must name
      // waitQueueTimeoutMS in both runs.
      err = tool.InsertOneTiny(
          deadline ? Context::Background().WithTimeout(std::chrono::seconds(10)) : Context::Background(),
          M{{"n", 1}});
    });
    EXPECT_NE(err.Text().find("waitQueueTimeoutMS (500 ms)"), std::string::npos) << err.Text();
    // A little under 500 ms, to leave room for the timer's precision while still proving that the
    // call waited.
    EXPECT_GE(took, 0.45);
    EXPECT_LT(took, 1.0);
  }
  // Waits for the slow find, which must succeed in spite of the refusals around it. A single
  // application connection and no insert on the server then show that the refused calls neither
  // opened a second client nor sent anything.
  EXPECT_FALSE(holder.get());
  EXPECT_EQ(set.Member(0).AppConnections(), 1);
  EXPECT_EQ(set.Member(0).Count("insert"), 0);
}

}  // namespace
}  // namespace orvik::mongos
