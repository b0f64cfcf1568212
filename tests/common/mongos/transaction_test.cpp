// Transactions with retry against the fault peer, which labels errors as a replica set does.
#include "common/mongos/manager.hpp"

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/log/log.hpp"
#include "common/mongos/mongo_tool.hpp"
#include "tests/support/error_is.hpp"
#include "tests/support/peer.hpp"

namespace orvik::mongos {
namespace {

const std::string kTransient =
    R"({"ok": 0, "code": 112, "codeName": "WriteConflict", "errmsg": "write conflict",
        "errorLabels": ["TransientTransactionError"]})";
const std::string kUnknownCommit =
    R"({"ok": 0, "code": 50, "codeName": "MaxTimeMSExpired", "errmsg": "operation exceeded time limit",
        "errorLabels": ["UnknownTransactionCommitResult"]})";
const std::string kPlain = R"({"ok": 0, "code": 2, "codeName": "BadValue", "errmsg": "bad value"})";

std::string rules(const std::string& command, const std::vector<std::string>& replies) {
  std::string list;
  for (const auto& r : replies) list += (list.empty() ? "" : ", ") + r;
  return R"([{"command": ")" + command + R"(", "replies": [)" + list + "]}]";
}

class TransactionTest : public ::testing::Test {
 protected:
  // With `standalone`, the string names the peer alone, as one names a server of no replica set.
  void start(const std::string& rulesJson, bool standalone = false) {
    peer_ = std::make_unique<testing::FaultPeer>(rulesJson);
    std::string url = peer_->Url("stat");
    if (standalone) url = url.substr(0, url.find('?'));
    manager_ = NewManager(url);
    ASSERT_FALSE(manager_->Connect());
    tool_ = New(manager_, "t");
  }
  // A unit that inserts one document through the collection tool and counts its runs.
  std::function<Error(const Context&)> insertUnit() {
    return [this](const Context& sctx) {
      ++runs_;
      return tool_->InsertOneTiny(sctx, M{{"n", runs_}});
    };
  }

  std::unique_ptr<testing::FaultPeer> peer_;
  std::shared_ptr<Manager> manager_;
  std::shared_ptr<MongoTool> tool_;
  int runs_ = 0;
};

TEST_F(TransactionTest, ASucceedingUnitStartsOnceAndCommitsOnce) {
  start("[]");
  ASSERT_FALSE(manager_->Transaction(Context::Background(), insertUnit()));
  EXPECT_EQ(runs_, 1);
  EXPECT_EQ(peer_->Count("insert startTransaction"), 1);
  EXPECT_EQ(peer_->Count("commitTransaction"), 1);
  EXPECT_EQ(peer_->Count("abortTransaction"), 0);
}

TEST_F(TransactionTest, ATransientFailureRunsTheWholeUnitAgain) {
  start(rules("insert", {kTransient}));
  ASSERT_FALSE(manager_->Transaction(Context::Background(), insertUnit()));
  EXPECT_EQ(runs_, 2);
  EXPECT_EQ(peer_->Count("insert startTransaction"), 2);
  EXPECT_EQ(peer_->Count("commitTransaction"), 1);
}

TEST_F(TransactionTest, AnUnlabelledFailureAbortsAndIsReturned) {
  start(rules("insert", {kPlain}));
  Error err = manager_->Transaction(Context::Background(), insertUnit());
  // A failed write command's reply, as the driver hands it over, names no code name.
  EXPECT_TRUE(err.IsCommandError());
  EXPECT_EQ(err.code(), 2);
  EXPECT_EQ(err.Text(), "bad value");
  EXPECT_EQ(runs_, 1);
  EXPECT_EQ(peer_->Count("abortTransaction"), 1);
  EXPECT_EQ(peer_->Count("commitTransaction"), 0);
}

TEST_F(TransactionTest, AnUnknownCommitResultRepeatsTheCommitAlone) {
  start(rules("commitTransaction", {kUnknownCommit, kUnknownCommit}));
  ASSERT_FALSE(manager_->Transaction(Context::Background(), insertUnit()));
  EXPECT_EQ(runs_, 1);
  EXPECT_EQ(peer_->Count("commitTransaction"), 3);
}

TEST_F(TransactionTest, AnotherCommitFailureIsReturned) {
  start(rules("commitTransaction", {kPlain}));
  EXPECT_EQ(manager_->Transaction(Context::Background(), insertUnit()).Text(), "(BadValue) bad value");
  EXPECT_EQ(runs_, 1);
}

TEST_F(TransactionTest, ADeadlineEndsAnEndlessTransientLoop) {
  start(R"([{"command": "insert", "always": )" + kTransient + "}]");
  auto started = std::chrono::steady_clock::now();
  Error err =
      manager_->Transaction(Context::Background().WithTimeout(std::chrono::milliseconds(700)), insertUnit());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // How the loop ended, whichever of its calls the deadline cut: none of them is a write whose
  // outcome matters before the commit.
  EXPECT_THAT(err, testing::ErrorIs(Error::Kind::DeadlineExceeded, "context deadline exceeded"));
  EXPECT_GT(runs_, 1);
  EXPECT_LT(seconds, 5.0);
}

// A write inside a transaction takes effect with the commit alone: one that the deadline cut
// after it was sent is no write of unknown outcome, and no commit follows it.
TEST_F(TransactionTest, AWriteCutInsideATransactionIsOnlyItsDeadline) {
  start(rules("insert", {R"("stall")"}));
  Error err =
      manager_->Transaction(Context::Background().WithTimeout(std::chrono::milliseconds(500)), insertUnit());
  EXPECT_THAT(err, testing::ErrorIs(Error::Kind::DeadlineExceeded, "context deadline exceeded"));
  EXPECT_FALSE(err.IsOutcomeUnknown());
  EXPECT_EQ(runs_, 1);
  EXPECT_EQ(peer_->Count("commitTransaction"), 0);
}

// A commit that the store holds for a second, ended 300 ms after the unit has finished by a
// deadline or a cancellation: it was sent, so it may have been applied, however the end reached
// the call (its caller leaving, or its worker seeing the end first and failing the commit). The
// end is timed from the unit's own end, so that a slow machine cannot move it before the commit.
TEST_F(TransactionTest, ACommitCutAfterItWasSentHasAnUnknownOutcome) {
  constexpr int kRounds = 10;
  constexpr auto kAfterUnit = std::chrono::milliseconds(300);
  start(rules("commitTransaction", std::vector<std::string>(2 * kRounds, R"({"$later": 1})")));
  for (bool cancel : {false, true}) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE((cancel ? "cancelled, round " : "under a deadline, round ") + std::to_string(round));
      const Context ctx = cancel ? Context::Background().WithCancel()
                                 : Context::Background().WithTimeout(std::chrono::milliseconds(1500));
      std::future<void> canceller;
      auto unit = [&, insert = insertUnit()](const Context& sctx) {
        Error err = insert(sctx);
        if (cancel) {
          canceller = std::async(std::launch::async, [&ctx, kAfterUnit] {
            std::this_thread::sleep_for(kAfterUnit);
            ctx.Cancel();
          });
        } else {
          std::this_thread::sleep_until(*ctx.Deadline() - kAfterUnit);
        }
        return err;
      };
      Error err = manager_->Transaction(ctx, unit);
      if (canceller.valid()) canceller.get();
      EXPECT_THAT(err, testing::ErrorIs(cancel ? Error::Kind::Cancelled : Error::Kind::DeadlineExceeded));
      EXPECT_TRUE(err.IsOutcomeUnknown()) << err.Text();
    }
  }
  EXPECT_EQ(peer_->Count("commitTransaction"), 2 * kRounds) << "the commit went out once a round";
}

TEST_F(TransactionTest, EveryShapeOfARefusedTransactionIsOneKind) {
  const struct {
    const char* name;
    std::string rules;
    std::string text;
  } cases[] = {
      {"a standalone server", rules("insert", {R"({"ok": 0, "code": 20, "codeName": "IllegalOperation",
          "errmsg": "Transaction numbers are only allowed on a replica set member or mongos"})"}),
       "Transaction numbers are only allowed on a replica set member or mongos"},
      {"a store without the commands", rules("commitTransaction", {R"({"ok": 0, "code": 59,
          "codeName": "CommandNotFound", "errmsg": "no such command: 'commitTransaction'"})"}),
       "(CommandNotFound) no such command: 'commitTransaction'"},
      {"a store that does not know the transaction fields (FerretDB)",
       rules("insert", {R"({"ok": 0, "code": 9, "codeName": "FailedToParse",
          "errmsg": "insert: unknown field \"startTransaction\""})"}),
       "insert: unknown field \"startTransaction\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start(c.rules);
    Error err = manager_->Transaction(Context::Background(), insertUnit());
    EXPECT_TRUE(err.IsNoTransactions());
    EXPECT_EQ(err.Text(), c.text) << "the store's own words";
  }
  start(rules("insert", {kPlain}));
  EXPECT_FALSE(manager_->Transaction(Context::Background(), insertUnit()).IsNoTransactions())
      << "any other failure stays what it is";
}

// A server that answers as FerretDB does: of no replica set, with sessions, taking the
// transaction's fields on some commands and applying them at once (an update), refusing them on
// others (an insert or a delete after a read: "unknown field \"autocommit\"") and without the
// commit command. Whatever the unit's first statements, none is sent: NoTransactions then
// means that nothing was applied.
TEST_F(TransactionTest, OnAServerOfNoReplicaSetNoStatementOfTheUnitIsSent) {
  const std::string ferret = R"([{"hello": {"setName": null, "hosts": null, "primary": null, "me": null,
                                            "setVersion": null}},
      {"command": "find", "always": {"ok": 1, "cursor": {"id": 0, "ns": "stat.t", "firstBatch": [{"n": 10}]}}},
      {"command": "count", "always": {"ok": 1, "n": 1}},
      {"command": "update", "always": {"ok": 1, "n": 1, "nModified": 1}},
      {"command": "insert", "always": {"ok": 0, "code": 9, "codeName": "FailedToParse",
                                       "errmsg": "insert: unknown field \"autocommit\""}},
      {"command": "delete", "always": {"ok": 0, "code": 9, "codeName": "FailedToParse",
                                       "errmsg": "delete: unknown field \"autocommit\""}},
      {"command": "commitTransaction", "always": {"ok": 0, "code": 59, "codeName": "CommandNotFound",
                                                  "errmsg": "no such command: 'commitTransaction'"}}])";
  using Statement = std::function<Error(const Context&)>;
  const Statement read = [this](const Context& c) {
    M found;
    return tool_->FindOne(c, &found, M{{"_id", 1}});
  };
  const Statement insert = [this](const Context& c) { return tool_->InsertOneTiny(c, M{{"n", 1}}); };
  const Statement update = [this](const Context& c) {
    M increment{{"$inc", M{{"n", 1}}}};
    return tool_->UpdateOne(c, M{{"_id", 1}}, &increment).second;
  };
  const Statement remove = [this](const Context& c) { return tool_->DeleteOne(c, M{{"_id", 1}}).second; };
  const struct {
    const char* name;
    std::vector<Statement> statements;
  } shapes[] = {
      {"a read", {read}},
      {"an insert", {insert}},
      {"an update", {update}},
      {"a delete", {remove}},
      {"a read, then an insert", {read, insert}},
      {"a read, then an update", {read, update}},
      {"a read, then a delete", {read, remove}},
  };
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    start(ferret, /*standalone=*/true);
    int statements = 0;
    Error err = manager_->Transaction(Context::Background(), [&](const Context& c) {
      for (const auto& statement : shape.statements) {
        ++statements;
        if (Error failed = statement(c)) return failed;
      }
      return Error{};
    });
    EXPECT_THAT(err, testing::ErrorIs(Error::Kind::NoTransactions,
                                      "(IllegalOperation) Transaction numbers are only allowed on a replica "
                                      "set member or mongos"));
    EXPECT_EQ(err.code(), 20);
    EXPECT_EQ(statements, 0) << "the unit ran";
    for (const char* command : {"find", "count", "update", "insert", "delete", "commitTransaction"})
      EXPECT_EQ(peer_->Count(command), 0) << command;
  }
}

TEST_F(TransactionTest, AnUnconnectedManagerRefuses) {
  auto offline = NewManager("mongodb://127.0.0.1:1/x");
  EXPECT_EQ(offline->Transaction(Context::Background(), [](const Context&) { return Error{}; }).Text(),
            "client is disconnected");
}

}  // namespace
}  // namespace orvik::mongos
