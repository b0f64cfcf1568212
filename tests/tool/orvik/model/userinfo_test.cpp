// The paged read of source accounts against a real store.
#include "tool/orvik/model/userinfo.hpp"
#include "tool/orvik/model/init.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/log/log.hpp"
#include "tests/support/store.hpp"

namespace orvik::model {
namespace {

// Each test runs in a process of its own: this one sees the tool as the process starts.
TEST(UserTool, BeforeUserInitEveryReadFailsNamingTheCallThatBindsIt) {
  // The handle exists from process start and only its binding to a store is missing, so both reads
  // come back with an error instead of touching a null pointer.
  ASSERT_NE(dbUser, nullptr);
  const std::string says = "collection \"user\" is not bound to a store: call model::UserInit() first";
  EXPECT_EQ(FindTolmUserInfo(mongos::Context::Background(), 0, 10).second.Text(), says);
  EXPECT_EQ(CountTolmUsers(mongos::Context::Background()).second.Text(), says);
}

// Gives each test a database of its own, reached two ways: raw_ writes documents past the model,
// and the model's own reads go through ManagerTolm. Log lines are captured in lines_, so a test
// can check what a read logged as well as what it returned.
class UserInfoTest : public ::testing::Test {
 protected:
  // The order matters: both connections need the name first, and UserInit() binds dbUser only
  // after the manager has connected. The sink goes in last, so lines_ holds nothing that the
  // set-up logged.
  void SetUp() override {
    database_ = testing::UniqueDbName("users");
    raw_ = std::make_unique<testing::RawStore>(database_);
    ManagerTolm = mongos::NewManager(testing::StoreUrl(database_));
    ASSERT_FALSE(ManagerTolm->Connect());
    UserInit();
    previous_ = log::BaseLog().SetSink([this](std::string_view l) { lines_.emplace_back(l); });
  }
  void TearDown() override {
    // The installed sink captures this fixture, so it has to be replaced before the fixture is
    // destroyed.
    log::BaseLog().SetSink(previous_);
    raw_->Drop();
  }
  // The ids are written as $numberLong to be stored as 64-bit integers whatever their size. The
  // doubled braces are fmt's escape for single ones in the JSON.
  void seedIds(const std::vector<int64_t>& ids) {
    std::vector<mongos::Bson> docs;
    for (int64_t id : ids) {
      docs.push_back(mongos::Bson::FromJson(
          fmt::format(R"({{"_id": {{"$numberLong": "{}"}}, "nickName": "u{}", "device": "ios"}})", id, id)));
    }
    raw_->Insert("user", docs);
  }
  static std::vector<int64_t> ids(const std::vector<TolmUser>& users) {
    std::vector<int64_t> out;
    for (const auto& u : users) out.push_back(u.Id);
    return out;
  }

  const mongos::Context ctx_ = mongos::Context::Background();
  std::string database_;
  std::unique_ptr<testing::RawStore> raw_;
  std::vector<std::string> lines_;
  log::Sink previous_;
};

TEST_F(UserInfoTest, PagesWalkAscendingBelowTheBound) {
  std::vector<int64_t> seeded;
  for (int64_t i = 25; i >= 1; --i) seeded.push_back(i * 7);  // stored out of order
  seedIds(seeded);
  auto [page, err] = FindTolmUserInfo(ctx_, 10, 10);
  ASSERT_FALSE(err);
  std::vector<int64_t> expected;
  // Skipping 10 and taking 10 leaves ranks 11 to 20, which are ids 77 to 140 since each id is its
  // rank times 7.
  for (int64_t rank = 11; rank <= 20; ++rank) expected.push_back(rank * 7);
  EXPECT_EQ(ids(page), expected);

  // An offset equal to the number of accounts, 25, is the end of the walk: an empty page, with no
  // error and nothing logged.
  auto [past, pastErr] = FindTolmUserInfo(ctx_, 25, 10);
  EXPECT_FALSE(pastErr);
  EXPECT_TRUE(past.empty());
  EXPECT_TRUE(lines_.empty());
}

TEST_F(UserInfoTest, AccountsAtTheBoundAreNeverRead) {
  // The bound itself is excluded: kUserIdBound - 1 is the highest id that is read.
  seedIds({kUserIdBound - 1, kUserIdBound, kUserIdBound + 5, 3});
  auto [page, err] = FindTolmUserInfo(ctx_, 0, 10);
  ASSERT_FALSE(err);
  EXPECT_EQ(ids(page), (std::vector<int64_t>{3, kUserIdBound - 1}));
}

TEST_F(UserInfoTest, DecodesKnownFieldsAndDropsTheRest) {
  raw_->Insert("user", {mongos::Bson::FromJson(R"({
      "_id": 42, "region": "r", "regIp": "1.2.3.4", "nickName": "n", "mobile": "m",
      "createdAt": {"$date": "2024-01-01T00:00:00.123Z"}, "agentInviteCode": "A1",
      "districtCode": "D", "isDirect": true, "extra": {"deep": [1, 2]}, "score": 1.5})")});
  auto [page, err] = FindTolmUserInfo(ctx_, 0, 10);
  ASSERT_FALSE(err) << err.Text();
  ASSERT_EQ(page.size(), 1u);
  const TolmUser& u = page[0];
  EXPECT_EQ(u.Id, 42);
  EXPECT_EQ(u.RegIp, "1.2.3.4");
  EXPECT_EQ(u.Device, "") << "missing fields stay empty";
  // Midnight UTC on that day is 1704067200 seconds, and the .123 must survive as the last three
  // digits.
  EXPECT_EQ(u.CreatedAt.UnixMilli(), 1704067200123);
  EXPECT_TRUE(u.UpdatedAt.IsZero());
  EXPECT_EQ(u.AgentInviteCode, "A1");
  EXPECT_TRUE(u.IsDirect);
}

TEST_F(UserInfoTest, UndecodableAccountIsLoggedAndReturned) {
  raw_->Insert("user", {mongos::Bson::FromJson(R"({"_id": 1, "isDirect": "yes"})")});
  auto [page, err] = FindTolmUserInfo(ctx_, 0, 10);
  // The account, the field and the type found come with the decoder's own text.
  EXPECT_EQ(err.Text(), "account 1: field \"isDirect\" holds string: cannot decode string into a boolean");
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_NE(lines_[0].find("\tERROR\tmodel/userinfo.cpp:"), std::string::npos) << lines_[0];
  // The error is a JSON string inside the log line, so its own quotes appear there with a
  // backslash.
  EXPECT_NE(
      lines_[0].find("\tmodel FindTolmUserInfo Find error\t{\"err\": \"account 1: field \\\"isDirect\\\" "
                     "holds string: cannot decode string into a boolean\"}"),
      std::string::npos)
      << lines_[0];
}

TEST_F(UserInfoTest, KeysetPagesStartAfterTheLastAccountRead) {
  std::vector<mongos::Bson> docs;
  for (int id : {3, 1, 7, 5, 100000000})
    docs.push_back(mongos::Bson::FromJson(fmt::format(R"({{"_id": {}}})", id)));
  raw_->Insert("user", docs);
  // The 3 is an account id here, not a number of accounts to skip as in FindTolmUserInfo: skipping
  // three of 1, 3, 5, 7 would leave 7 alone.
  auto [page, err] = FindTolmUserInfoAfter(ctx_, 3, 10);
  ASSERT_FALSE(err) << err.Text();
  // This local name hides the fixture's ids() helper, hence the loop.
  std::vector<int64_t> ids;
  for (const auto& u : page) ids.push_back(u.Id);
  EXPECT_EQ(ids, (std::vector<int64_t>{5, 7})) << "ascending, after 3, below the bound";
}

TEST(CheckAccount, RefusesWhatCannotBeCopiedAndNamesIt) {
  struct Case {
    std::string name;
    TolmUser user;
    std::string error;
  };
  // An empty error means the account is accepted. The byte ff occurs nowhere in UTF-8, and e4 b8
  // are the first two bytes of the three-byte character that the last case holds whole.
  const std::vector<Case> cases = {
      {"plain", TolmUser{.Id = 7, .NickName = "n"}, ""},
      {"negative number", TolmUser{.Id = -5}, "account -5: field \"_id\" holds a negative number"},
      {"invalid UTF-8", TolmUser{.Id = 9, .NickName = "bad\xff"},
       "account 9: field \"nickName\" holds a string that is not valid UTF-8"},
      {"truncated sequence", TolmUser{.Id = 10, .Mobile = "\xe4\xb8"},
       "account 10: field \"mobile\" holds a string that is not valid UTF-8"},
      {"valid multibyte", TolmUser{.Id = 11, .NickName = "\xe4\xb8\xad"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckAccount(c.user).Text(), c.error);
  }
}

}  // namespace
}  // namespace orvik::model
