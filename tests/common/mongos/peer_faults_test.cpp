// What healthy servers will not do on demand, played by the fault peer: failed pings and the
// whole-request refusals of createIndexes.
#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/log/log.hpp"
#include "common/mongos/mongo_tool.hpp"
#include "tests/support/peer.hpp"

namespace orvik::mongos {
namespace {

// With ok 0 the server refuses the whole command, so no index of the request gets built, even one
// that has no conflict. Requested and existing index share key and name and differ in
// expireAfterSeconds, 432000 against 100. CreateIndex is expected to count code 85 as success.
const std::string kOptionsConflict =
    R"({"ok": 0, "code": 85, "codeName": "IndexOptionsConflict",
        "errmsg": "An equivalent index already exists with a different name and options. Requested index: { v: 2, key: { createdAt: 1 }, name: \"createdAt_1\", expireAfterSeconds: 432000 }, existing index: { v: 2, key: { createdAt: 1 }, name: \"createdAt_1\", expireAfterSeconds: 100 }"})";
// Here the name a_1 is the same but the key direction differs, 1 against -1. Code 86 must be
// treated just like 85, whatever models the test really sends, since the reply is scripted and not
// worked out from them.
const std::string kKeySpecsConflict =
    R"({"ok": 0, "code": 86, "codeName": "IndexKeySpecsConflict",
        "errmsg": "An existing index has the same name as the requested index. When index names are not specified, they are auto generated and can cause conflicts. Please refer to our documentation. Requested index: { v: 2, key: { a: 1 }, name: \"a_1\" }, existing index: { v: 2, key: { a: -1 }, name: \"a_1\" }"})";
// Code 67 is neither of the two conflicts, so it has to reach the caller. The expected text is
// built from the reply as codeName in brackets followed by errmsg.
const std::string kCannotCreate =
    R"({"ok": 0, "code": 67, "codeName": "CannotCreateIndex", "errmsg": "cannot create index"})";

// The order matters: scripted replies are used up in request order, so when models are sent one by
// one the first reply after the batch belongs to createdAt, the next to appId and visitAt. The
// names expected later follow from the keys, for example appId_1_visitAt_-1.
std::vector<IndexModel> threeModels() {
  return {IndexModel{D{{"createdAt", 1}}, IndexOptions{.expireAfterSeconds = 432000}},
          IndexModel{D{{"appId", 1}, {"visitAt", -1}}, std::nullopt},
          IndexModel{D{{"userId", 1}}, IndexOptions{.unique = true}}};
}

struct Case {
  std::string name;
  std::string replies;  // the peer's answers to createIndexes, in order
  std::vector<IndexModel> models;
  std::string error;               // expected error text, empty for success
  std::vector<std::string> names;  // expected names on success
  // The count tells the paths apart: 1 means the batch settled the matter, more means the models
  // were sent again one at a time.
  int requests;                    // createIndexes requests sent
};

// A conflict on a batch of several models leads to one request per model. In the third case the
// batch and createdAt are refused, then the replies run out and the peer accepts the other two: 1
// + 3 = 4 requests and two names. In the last case the batch and the first model conflict, the
// second model fails with code 67, and the work stops at 3 requests with no names returned.
TEST(PeerCreateIndex, ConflictsCountAsSuccessAndOtherFailuresAreReturned) {
  const std::vector<Case> cases = {
      {"options conflict, one model", kOptionsConflict, {threeModels()[0]}, "", {}, 1},
      {"key specs conflict, one model", kKeySpecsConflict, {threeModels()[0]}, "", {}, 1},
      {"whole request refused, then one by one",
       kOptionsConflict + ", " + kOptionsConflict,
       threeModels(),
       "",
       {"appId_1_visitAt_-1", "userId_1"},
       4},
      {"another failure", kCannotCreate, threeModels(), "(CannotCreateIndex) cannot create index", {}, 1},
      {"another failure while building one by one",
       kKeySpecsConflict + ", " + kKeySpecsConflict + ", " + kCannotCreate,
       threeModels(),
       "(CannotCreateIndex) cannot create index",
       {},
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The replies are pasted into a JSON array, so a case joins several of them with a comma and
    // adds no brackets of its own.
    testing::FaultPeer peer(R"([{"command": "createIndexes", "replies": [)" + c.replies + "]}]");
    auto manager = NewManager(peer.Url("stat"));
    ASSERT_FALSE(manager->Connect());
    auto [names, err] = New(manager, "log_access")->CreateIndex(Context::Background(), c.models);
    EXPECT_EQ(err.Text(), c.error);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(peer.Count("createIndexes"), c.requests);
  }
}

TEST(PeerConnect, AFailedPingIsLoggedAndReturned) {
  testing::FaultPeer peer(
      R"([{"command": "ping", "replies": [{"ok": 0, "code": 13, "codeName": "Unauthorized",
                              "errmsg": "command ping requires authentication"}]}])");
  std::vector<std::string> lines;
  // SetSink hands back the sink it replaces. The new one holds a reference to the local lines, so
  // the old sink must be put back before the test returns; that is why it happens ahead of the
  // checks.
  auto previous = log::BaseLog().SetSink([&](std::string_view l) { lines.emplace_back(l); });
  auto manager = NewManager(peer.Url("stat"));
  Error err = manager->Connect();
  log::BaseLog().SetSink(previous);
  EXPECT_EQ(err.Text(), "(Unauthorized) command ping requires authentication");
  EXPECT_EQ(err.code(), 13);
  EXPECT_FALSE(manager->Connected());
  // A fatal check, because lines[0] is read next. It also demands that the failure is logged once
  // and not repeated.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(
      lines[0].find(
          "\t[warn] ping mongo db err\t{\"err\": \"(Unauthorized) command ping requires authentication\"}"),
      std::string::npos)
      << lines[0];
}

}  // namespace
}  // namespace orvik::mongos

namespace orvik::mongos {
namespace {

// The command itself succeeds with ok 1, and the failure sits in writeErrors. Index 2 is
// zero-based, so the third document failed and n counts the two before it.
const std::string kDuplicate =
    R"({"ok": 1, "n": 2, "writeErrors": [{"index": 2, "code": 11000, "codeName": "DuplicateKey",
        "errmsg": "E11000 duplicate key error collection: stat.t index: _id_ dup key: { _id: 1 }"}]})";

struct Numbered {
  int32_t N = 0;
  static constexpr auto kFields = std::tuple{Field("N", "n", "n", &Numbered::N)};
};

// At ten documents a command, 95 documents would need ten commands, the last with five. An ordered
// insert may not go past a failure, so a single insert must be seen. The ids come back empty
// although the reply says that two documents were stored.
TEST(PeerInsert, AnOrderedBatchSplitIntoCommandsStopsAtTheFirstFailure) {
  // The server takes ten documents a command; the first command meets a duplicate.
  testing::FaultPeer peer(R"([{"hello": {"maxWriteBatchSize": 10}},
                              {"command": "insert", "replies": [)" +
                          kDuplicate + "]}]");
  auto manager = NewManager(peer.Url("stat"));
  ASSERT_FALSE(manager->Connect());
  std::vector<Numbered> list(95);
  auto [ids, err] = New(manager, "t")->InsertMany(Context::Background(), &list);
  EXPECT_EQ(err.code(), 11000);
  EXPECT_TRUE(ids.empty());
  EXPECT_EQ(peer.Count("insert"), 1);
}

// The peer's counter runs on across both calls. Ten documents fit one command, giving 1; then 25
// are split into 10, 10 and 5, which brings the total to 4.
TEST(PeerInsert, AnOrderedBatchWithinTheLimitsIsOneCommand) {
  testing::FaultPeer peer(R"([{"hello": {"maxWriteBatchSize": 10}}])");
  auto manager = NewManager(peer.Url("stat"));
  ASSERT_FALSE(manager->Connect());
  std::vector<Numbered> small(10), large(25);
  EXPECT_FALSE(New(manager, "t")->InsertMany(Context::Background(), &small).second);
  EXPECT_EQ(peer.Count("insert"), 1);
  EXPECT_FALSE(New(manager, "t")->InsertMany(Context::Background(), &large).second);
  EXPECT_EQ(peer.Count("insert"), 4);
}

// Unlike InsertMany, which returns no ids on failure, BulkWrite must return its error together
// with the counts reached so far, here the n of 2 from the reply.
TEST(PeerBulkWrite, AFailurePartWayComesBackWithTheCountsOfWhatWasDone) {
  testing::FaultPeer peer(R"([{"command": "insert", "replies": [)" + kDuplicate + "]}]");
  auto manager = NewManager(peer.Url("stat"));
  ASSERT_FALSE(manager->Connect());
  std::vector<WriteModel> models;
  // The ids mirror the scripted reply: the third model, index 2, repeats _id 1. Doubled braces are
  // how fmt writes a literal brace, so the text becomes {"_id": 1}.
  for (int id : {1, 2, 1, 3})
    models.push_back(InsertOneModel{Bson::FromJson(fmt::format(R"({{"_id": {}}})", id))});
  auto [result, err] = New(manager, "t")->BulkWrite(Context::Background(), models);
  EXPECT_EQ(err.code(), 11000);
  EXPECT_EQ(result.InsertedCount, 2);
}

// A session belongs to the deployment that started it. The body writes through both managers with
// the same context, and just the write to the stats deployment may join the transaction. The peer
// counts an insert that opens a transaction under its own label, apart from plain inserts, so the
// two kinds can be told apart.
TEST(PeerTransaction, ToolsOfAnotherDeploymentStayOutsideTheSession) {
  testing::FaultPeer stats("[]"), users("[]");
  auto statManager = NewManager(stats.Url("stat"));
  auto userManager = NewManager(users.Url("users"));
  ASSERT_FALSE(statManager->Connect());
  ASSERT_FALSE(userManager->Connect());
  Context kept = Context::Background();
  Error err = statManager->Transaction(Context::Background(), [&](const Context& sctx) {
    // Copying the context out of the body lets the test use it after the transaction has ended.
    kept = sctx;
    if (Error e = New(userManager, "user")->InsertOneTiny(sctx, M{{"n", 1}})) return e;
    return New(statManager, "t")->InsertOneTiny(sctx, M{{"n", 2}});
  });
  ASSERT_FALSE(err) << err.Text();
  EXPECT_EQ(users.Count("insert"), 1);
  EXPECT_EQ(users.Count("insert startTransaction"), 0);
  EXPECT_EQ(stats.Count("insert"), 0);
  EXPECT_EQ(stats.Count("insert startTransaction"), 1);
  EXPECT_EQ(stats.Count("commitTransaction"), 1);
  // The session outlives the transaction in a context kept by the caller.
  EXPECT_FALSE(New(statManager, "t")->InsertOneTiny(kept, M{{"n", 3}}));
  // The late insert is counted as a plain one: it must neither fail nor open another transaction.
  EXPECT_EQ(stats.Count("insert"), 1);
}

TEST(PeerConnect, ThePingFollowsTheStringsReadPreference) {
  // A set whose only reachable member is a secondary.
  testing::FaultPeer peer(R"([{"hello": {"ismaster": false, "isWritablePrimary": false, "secondary": true,
                                         "primary": null}}])");
  auto previous = log::BaseLog().SetSink([](std::string_view) {});
  auto secondaryOk = NewManager(peer.Url("stat") + "&readPreference=secondaryPreferred");
  Error okErr = secondaryOk->Connect();
  // The short selection time-out keeps the test quick, as no primary will turn up and the connect
  // has to run into the limit.
  auto primaryOnly = NewManager(peer.Url("stat") + "&serverSelectionTimeoutMS=300");
  Error primaryErr = primaryOnly->Connect();
  log::BaseLog().SetSink(previous);
  EXPECT_FALSE(okErr) << okErr.Text();
  EXPECT_TRUE(primaryErr);
  // The one ping is that of the first manager. The second found no member fit to serve it and so
  // sent nothing.
  EXPECT_EQ(peer.Count("ping"), 1);
}

// The pipeline stage `name` of the aggregate command the peer received, as relaxed JSON.
std::string stageOf(const Bson& command, const std::string& name) {
  M doc = ReadM(command.get());
  // The fallback texts can't equal a stage's JSON, so a missing stage fails the comparison and the
  // output says what was absent.
  if (!doc.count("pipeline")) return "no pipeline";
  for (const auto& stage : doc["pipeline"].As<Array>()) {
    if (stage.Is<M>() && stage.As<M>().count(name)) {
      auto [b, err] = ToBson(stage.As<M>());
      return b.Json();
    }
  }
  return "no " + name;
}

TEST(PeerExists, CountsWithLimitOneWhateverMatches) {
  struct Case {
    std::string name, firstBatch;
    bool exists;
  };
  for (const auto& c :
       std::vector<Case>{{"a match", R"([{"_id": 1, "n": 1}])", true}, {"none", "[]", false}}) {
    SCOPED_TRACE(c.name);
    // Cursor id 0 marks the cursor as finished, so the first batch is the whole result and no
    // getMore follows.
    testing::FaultPeer peer(
        R"([{"command": "aggregate", "replies": [{"ok": 1, "cursor": {"id": 0, "ns": "stat.c",
                              "firstBatch": )" +
        c.firstBatch + "}}]}]");
    auto manager = NewManager(peer.Url("stat"));
    ASSERT_FALSE(manager->Connect());
    auto [found, err] = New(manager, "c")->Exists(Context::Background(), M{{"n", M{{"$gte", 0}}}});
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(found, c.exists);
    const auto docs = peer.CommandDocuments();
    // Connect has already pinged this peer, so the aggregate is looked up by its name instead of
    // by position.
    const auto sent = std::find_if(docs.begin(), docs.end(),
                                   [](const Bson& d) { return ReadM(d.get()).count("aggregate"); });
    ASSERT_NE(sent, docs.end());
    EXPECT_EQ(stageOf(*sent, "$limit"), R"({ "$limit" : 1 })");
  }
}

// The reply has ok 1 and no writeErrors, yet n is 1 for three documents. Taking ok alone as
// success would report ids for two documents that nobody acknowledged.
TEST(PeerInsert, AShortAcknowledgedCountIsAFailure) {
  testing::FaultPeer peer(R"([{"command": "insert", "replies": [{"ok": 1, "n": 1}]}])");
  auto manager = NewManager(peer.Url("stat"));
  ASSERT_FALSE(manager->Connect());
  std::vector<Numbered> records = {{1}, {2}, {3}};
  auto [ids, err] = New(manager, "c")->InsertMany(Context::Background(), &records);
  EXPECT_EQ(err.Text(),
            "the store acknowledged 1 of the 3 documents of an ordered insert, naming no write error");
  EXPECT_EQ(err.kind(), Error::Kind::Write);
}

}  // namespace
}  // namespace orvik::mongos
