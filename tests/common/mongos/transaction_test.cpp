// Transactions with retry against the fault peer, which labels errors as a replica set does.
#include "common/mongos/manager.hpp"

#include <chrono>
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
  void start(const std::string& rulesJson) {
    peer_ = std::make_unique<testing::FaultPeer>(rulesJson);
    manager_ = NewManager(peer_->Url("stat"));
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

// A commit that the store holds for a second, ended at 300 ms by a deadline or a cancellation:
// it was sent, so it may have been applied, however the end reached the call (its caller
// leaving, or its worker seeing the end first and failing the commit).
TEST_F(TransactionTest, ACommitCutAfterItWasSentHasAnUnknownOutcome) {
  constexpr int kRounds = 10;
  start(rules("commitTransaction", std::vector<std::string>(2 * kRounds, R"({"$later": 1})")));
  for (bool cancel : {false, true}) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE((cancel ? "cancelled, round " : "under a deadline, round ") + std::to_string(round));
      const auto end = std::chrono::milliseconds(300);
      const Context ctx =
          cancel ? Context::Background().WithCancel() : Context::Background().WithTimeout(end);
      std::future<void> canceller;
      if (cancel) {
        canceller = std::async(std::launch::async, [&] {
          std::this_thread::sleep_for(end);
          ctx.Cancel();
        });
      }
      Error err = manager_->Transaction(ctx, insertUnit());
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

TEST_F(TransactionTest, AnUnconnectedManagerRefuses) {
  auto offline = NewManager("mongodb://127.0.0.1:1/x");
  EXPECT_EQ(offline->Transaction(Context::Background(), [](const Context&) { return Error{}; }).Text(),
            "client is disconnected");
}

}  // namespace
}  // namespace orvik::mongos
