// A manager's command observer against a real store: each command the layer runs is told once,
// when it ends, with what an application's metrics need.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/mongos/mongo_tool.hpp"
#include "tests/support/driver.hpp"
#include "tests/support/store.hpp"

namespace orvik::mongos {
namespace {

struct Seen {
  std::string name, database, collection, member;
  bool ok;
  Error::Kind kind;
  std::chrono::microseconds duration;
};

class CommandObserverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = testing::UniqueDbName("observed");
    raw_ = std::make_unique<testing::RawStore>(database_);
    manager_ = NewManager(testing::StoreUrl(database_));
    manager_->SetCommandObserver([this](const CommandEvent& e) {
      std::lock_guard lock(mutex_);
      seen_.push_back({std::string(e.name), std::string(e.database), std::string(e.collection),
                       std::string(e.member), e.ok, e.kind, e.duration});
    });
    ASSERT_FALSE(manager_->Connect());
    tool_ = New(manager_, "items");
  }
  void TearDown() override { raw_->Drop(); }

  // The events since the last call.
  std::vector<Seen> taken() {
    std::lock_guard lock(mutex_);
    return std::exchange(seen_, {});
  }

  // What the observer writes to outlives the manager, whose pool tells its closing commands
  // (endSessions, on a server with sessions) as it is destroyed.
  std::mutex mutex_;
  std::vector<Seen> seen_;
  std::string database_;
  std::unique_ptr<testing::RawStore> raw_;
  std::shared_ptr<Manager> manager_;
  std::shared_ptr<MongoTool> tool_;
};

// The store's seed list as "host:port", credentials left out; whether it names one server
// alone (no replica set to discover others from).
struct Seeds {
  std::vector<std::string> hosts;
  bool single = false;
};
Seeds seeds() {
  Seeds out;
  testing::UriPtr uri(mongoc_uri_new(testing::StoreBaseUrl().c_str()));
  for (const mongoc_host_list_t* host = mongoc_uri_get_hosts(uri.get()); host != nullptr; host = host->next) {
    out.hosts.emplace_back(host->host_and_port);
  }
  out.single = out.hosts.size() == 1 && mongoc_uri_get_replica_set(uri.get()) == nullptr &&
               !mongoc_uri_get_option_as_bool(uri.get(), MONGOC_URI_LOADBALANCED, false);
  return out;
}

TEST_F(CommandObserverTest, TellsEachCommandItsCollectionOutcomeAndMember) {
  const Seeds store = seeds();
  ASSERT_FALSE(store.hosts.empty());
  (void)taken();  // Connect's ping
  struct Case {
    std::string what;
    std::function<void()> call;
    std::string name;
    bool ok;
    Error::Kind kind = Error::Kind::Client;
  };
  const std::vector<Case> cases = {
      {"an insert",
       [&] {
         ASSERT_FALSE(tool_->InsertOneTiny(Context::Background(), M{{"_id", 1}}));
       },
       "insert", true},
      {"a read with a deadline",
       [&] {
         M found;
         ASSERT_FALSE(tool_->FindOne(Context::Background().WithTimeout(std::chrono::seconds(5)), &found,
                                     M{{"_id", 1}}));
       },
       "find", true},
      {"a store's refusal", [&] { ASSERT_TRUE(tool_->DropIndex(Context::Background(), "no_such_index")); },
       "dropIndexes", false, Error::Kind::Command},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.call();
    const auto events = taken();
    ASSERT_EQ(events.size(), 1u);
    const Seen& e = events[0];
    EXPECT_EQ(e.name, c.name);
    EXPECT_EQ(e.database, database_);
    EXPECT_EQ(e.collection, "items");
    EXPECT_THAT(e.member, ::testing::MatchesRegex(R"(.+:[0-9]+)"));
    if (store.single) {
      EXPECT_EQ(e.member, store.hosts.front());
    }
    EXPECT_EQ(e.ok, c.ok);
    if (!c.ok) {
      EXPECT_EQ(e.kind, c.kind);
    }
    EXPECT_GT(e.duration.count(), 0);
    EXPECT_LT(e.duration, std::chrono::seconds(10));
  }
}

TEST_F(CommandObserverTest, AnObserverThatThrowsLeavesTheCallAlone) {
  auto manager = NewManager(testing::StoreUrl(database_));
  manager->SetCommandObserver([](const CommandEvent&) { throw std::runtime_error("observer failed"); });
  ASSERT_FALSE(manager->Connect());
  EXPECT_FALSE(New(manager, "items")->InsertOneTiny(Context::Background(), M{{"_id", 2}}));
  EXPECT_EQ(raw_->Count("items"), 1);
}

}  // namespace
}  // namespace orvik::mongos
