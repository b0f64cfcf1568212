// Whole runs of the orvik binary over seeded accounts: progress lines, totals, exit statuses
// and the registrations stored, read back raw.
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/e2e/copy_run.hpp"

namespace orvik::testing {
namespace {

using mongos::Bson;

TEST_F(CopyRun, CopiesTwoAndAHalfPagesFieldByField) {
  // Pages hold 10000 accounts, so 25000 make two full pages and one of 5000. The short page ends
  // the run without a fourth read, and the total counts the skipped accounts too: 130000 + 25000 =
  // 155000.
  seed(25000);
  // Taken before the process starts, so that it is a lower bound for the createdAt the run stamps
  // on its registrations.
  const int64_t startedMs = mongos::Time::Now().UnixMilli();
  RunResult r = run();
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  Outcome o = read(r);
  EXPECT_EQ(o.progress, pages({130000, 140000, 150000}));
  EXPECT_EQ(o.total, "155000");
  EXPECT_TRUE(o.errors.empty());

  auto stored = registrations();
  ASSERT_EQ(stored.size(), 25000u);
  int64_t bloc = 0;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    bson_iter_t it;
    ASSERT_TRUE(bson_iter_init_find(&it, stored[i].get(), "blocDeduction"));
    bloc += bson_iter_bool(&it);
    ASSERT_TRUE(bson_iter_init_find(&it, stored[i].get(), "userId"));
    EXPECT_EQ(bson_iter_int64(&it), kStart + 1 + static_cast<int64_t>(i));
  }
  const double share = static_cast<double>(bloc) / static_cast<double>(stored.size());
  // The flag is drawn at random, so only its share can be checked. For 25000 independent draws at
  // 0.40 the standard deviation is about 0.003, which leaves the 0.02 margin more than six
  // deviations wide.
  EXPECT_NEAR(share, 0.40, 0.02) << "bloc flags drawn: " << bloc;

  // One record, every stored field in order with its BSON type and value.
  const Bson& doc = stored[4];  // account 130005
  const int64_t id = kStart + 5;
  struct Expect {
    const char* key;
    bson_type_t type;
    std::string value;  // relaxed JSON of the value, empty: checked apart
  };
  // The order of this list matters: one iterator walks the document beside it. sysType is expected
  // to hold the account's device, so the account's own sysType, "not-copied", must not show up.
  const std::vector<Expect> fields = {
      {"_id", BSON_TYPE_OID, ""},
      {"userId", BSON_TYPE_INT64, std::to_string(id)},
      {"appId", BSON_TYPE_INT32, "888"},
      {"sysType", BSON_TYPE_UTF8, "\"android\""},
      {"devType", BSON_TYPE_UTF8, "\"android\""},
      {"mobile", BSON_TYPE_UTF8, fmt::format("\"138{:08}\"", id)},
      {"ip", BSON_TYPE_UTF8, fmt::format("\"192.0.2.{}\"", id % 250)},
      {"name", BSON_TYPE_UTF8, fmt::format("\"user{}\"", id)},
      {"isDirect", BSON_TYPE_BOOL, "false"},
      {"districtCode", BSON_TYPE_UTF8, "\"D9\""},
      {"dc", BSON_TYPE_UTF8, "\"\""},
      {"promSeqe", BSON_TYPE_UTF8, "\"\""},
      {"promCode", BSON_TYPE_UTF8, fmt::format("\"A{}\"", id % 7)},
      {"registerTime", BSON_TYPE_DATE_TIME, ""},
      {"isDeduction", BSON_TYPE_BOOL, "false"},
      {"blocDeduction", BSON_TYPE_BOOL, ""},
      {"createdAt", BSON_TYPE_DATE_TIME, ""},
  };
  bson_iter_t it;
  ASSERT_TRUE(bson_iter_init(&it, doc.get()));
  for (const auto& f : fields) {
    SCOPED_TRACE(f.key);
    ASSERT_TRUE(bson_iter_next(&it));
    EXPECT_STREQ(bson_iter_key(&it), f.key);
    EXPECT_EQ(bson_iter_type(&it), f.type);
    if (!f.value.empty()) {
      Bson one;
      // A lone value has no JSON form here, so it is wrapped in a document with the single key "v"
      // and compared as text.
      bson_append_iter(one.get(), "v", 1, &it);
      EXPECT_EQ(one.Json(), "{ \"v\" : " + f.value + " }");
    }
  }
  EXPECT_FALSE(bson_iter_next(&it)) << "no field beyond the registration's own";
  ASSERT_TRUE(bson_iter_init_find(&it, doc.get(), "registerTime"));
  // registerTime is the account's createdAt, 1700000000000 + 130005, while the registration's
  // createdAt is the time of the run.
  EXPECT_EQ(bson_iter_date_time(&it), kCreatedBase + id);
  ASSERT_TRUE(bson_iter_init_find(&it, doc.get(), "createdAt"));
  EXPECT_GE(bson_iter_date_time(&it), startedMs);
}

TEST_F(CopyRun, ShortAndEmptyTailsEndNormally) {
  struct Case {
    std::string name;
    int64_t after;
    std::vector<int64_t> skips;
    std::string total;
  };
  // A full page cannot show that it is the last, so exactly 10000 accounts cost a second, empty
  // read at 140000. With none, the first read is already the empty one.
  const std::vector<Case> cases = {
      {"fewer than one page", 5, {130000}, "130005"},
      {"exactly one page", 10000, {130000, 140000}, "140000"},
      {"none", 0, {130000}, "130000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases seed the same account numbers, so both stores are emptied first; leftovers would
    // collide with the new documents and spoil the counts.
    users_->Drop();
    stat_->Drop();
    seed(c.after);
    RunResult r = run();
    EXPECT_EQ(r.status, 0) << r.out;
    Outcome o = read(r);
    EXPECT_EQ(o.progress, pages(c.skips));
    EXPECT_EQ(o.total, c.total);
    EXPECT_TRUE(o.errors.empty()) << r.out;
    EXPECT_EQ(stat_->Count("log_register"), c.after);
  }
}

TEST_F(CopyRun, AccountsAtTheBoundAndWithoutDeviceAreHandled) {
  std::vector<Bson> extra;
  extra.push_back(account(99999999, ""));
  extra.push_back(account(100000000));
  extra.push_back(account(100000001));
  // Five accounts follow the skipped ones, but only 130001, 130002 and 99999999 are copied:
  // numbers from 100000000 up are left out of the store and of the total.
  seed(2, std::move(extra));
  RunResult r = run();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read(r).total, "130003");
  auto stored = registrations();
  ASSERT_EQ(stored.size(), 3u);
  mongos::M last = mongos::ReadM(stored[2].get());
  EXPECT_EQ(last["userId"].As<int64_t>(), 99999999);
  // An account without a device field gives empty texts, not missing fields.
  EXPECT_EQ(last["sysType"].As<std::string>(), "");
  EXPECT_EQ(last["devType"].As<std::string>(), "");
}

TEST_F(CopyRun, SecondRunFailsOnItsFirstBatchAndExitsOne) {
  seed(12);
  ASSERT_EQ(run().status, 0);
  // Without --resume the run begins at 130000 again, and its first insert meets the registrations
  // already stored.
  RunResult again = run();
  EXPECT_EQ(again.status, 1);
  Outcome o = read(again);
  EXPECT_EQ(o.progress, pages({130000}));
  EXPECT_EQ(o.total, "");
  // One failure gives two ERROR lines, the insert's own and then that of the service which called
  // it.
  EXPECT_EQ(o.errors, (std::vector<std::string>{"channelCode AddManyRegisterCode InsertMany err",
                                                "SyncUserInfo AddManyRegisterCode"}));
  EXPECT_NE(again.out.find("E11000"), std::string::npos);
  EXPECT_NE(again.out.find(", \"hint\": \"registrations of these accounts are stored already; orvik --resume "
                           "completes the run\"}"),
            std::string::npos)
      << again.out;
  EXPECT_EQ(stat_->Count("log_register"), 12);
}

TEST_F(CopyRun, DuplicateInsideABatchKeepsTheRecordsBeforeIt) {
  seed(10);
  // The number is a 64-bit integer and appId is 888, as in the job's own registrations, so the
  // pair collides with that of account 130004.
  Bson existing = Bson::FromJson(R"({"userId": {"$numberLong": "130004"}, "appId": 888})");
  // The schema step creates the unique index over this one document before the copy starts.
  stat_->Insert("log_register", {existing});
  RunResult r = run();
  EXPECT_EQ(r.status, 1);
  auto stored = registrations();
  std::vector<int64_t> ids;
  for (const auto& doc : stored) ids.push_back(mongos::ReadM(doc.get())["userId"].As<int64_t>());
  // The batch stops at its first duplicate: 130001 to 130003 are new, 130004 is the document
  // inserted above, and 130005 to 130010 are not stored.
  EXPECT_EQ(ids, (std::vector<int64_t>{130001, 130002, 130003, 130004}));
  EXPECT_EQ(read(r).errors.size(), 2u);
}

}  // namespace
}  // namespace orvik::testing
