// Whole runs of the orvik binary over seeded accounts: progress lines, totals, exit statuses
// and the registrations stored, read back raw.
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/run.hpp"
#include "tests/support/store.hpp"

namespace orvik::testing {
namespace {

using mongos::Bson;

constexpr int64_t kStart = 130000;
constexpr int64_t kCreatedBase = 1700000000000;

// A full account; the `device` field is left out when empty.
Bson account(int64_t id, const std::string& device = "android") {
  Bson doc;
  BSON_APPEND_INT64(doc.get(), "_id", id);
  BSON_APPEND_UTF8(doc.get(), "region", "north");
  BSON_APPEND_UTF8(doc.get(), "regIp", fmt::format("192.0.2.{}", id % 250).c_str());
  BSON_APPEND_UTF8(doc.get(), "lastIp", "198.51.100.7");
  BSON_APPEND_UTF8(doc.get(), "nickName", fmt::format("user{}", id).c_str());
  BSON_APPEND_UTF8(doc.get(), "mobile", fmt::format("138{:08}", id).c_str());
  BSON_APPEND_UTF8(doc.get(), "inviteCode", "I1");
  BSON_APPEND_UTF8(doc.get(), "devID", "dev");
  if (!device.empty()) BSON_APPEND_UTF8(doc.get(), "device", device.c_str());
  BSON_APPEND_UTF8(doc.get(), "sysType", "not-copied");
  BSON_APPEND_UTF8(doc.get(), "appVer", "2.4.1");
  BSON_APPEND_DATE_TIME(doc.get(), "createdAt", kCreatedBase + id);
  BSON_APPEND_DATE_TIME(doc.get(), "updatedAt", kCreatedBase + id + 1);
  BSON_APPEND_UTF8(doc.get(), "agentInviteCode", fmt::format("A{}", id % 7).c_str());
  BSON_APPEND_UTF8(doc.get(), "districtCode", "D9");
  BSON_APPEND_BOOL(doc.get(), "isDirect", id % 2 == 0);
  return doc;
}

// A user store with the 130000 skipped accounts (ids 1..130000, bare) and `after` full
// accounts following them, plus any extra documents.
class CopyRun : public ::testing::Test {
 protected:
  void SetUp() override {
    users_ = std::make_unique<RawStore>(UniqueDbName("users"));
    stat_ = std::make_unique<RawStore>(UniqueDbName("stat"));
  }
  void TearDown() override {
    users_->Drop();
    stat_->Drop();
  }
  void seed(int64_t after, std::vector<Bson> extra = {}) {
    std::vector<Bson> docs;
    docs.reserve(static_cast<std::size_t>(kStart + after) + extra.size());
    for (int64_t id = 1; id <= kStart; ++id) {
      docs.emplace_back();
      BSON_APPEND_INT64(docs.back().get(), "_id", id);
    }
    for (int64_t id = kStart + 1; id <= kStart + after; ++id) docs.push_back(account(id));
    for (auto& doc : extra) docs.push_back(std::move(doc));
    users_->InsertBatched("user", docs);
  }
  RunResult run() {
    return RunOrvik({{"ORVIK_USER_STORE_URL", StoreUrl(users_->database())},
                     {"ORVIK_STAT_STORE_URL", StoreUrl(stat_->database())}});
  }
  // The progress lines of pages starting at these skips.
  static std::vector<std::string> pages(std::vector<int64_t> skips) {
    std::vector<std::string> lines;
    for (int64_t skip : skips) {
      lines.push_back(fmt::format("begin FindTolmUserInfo: {}", skip));
      lines.push_back(fmt::format("begin skip: {}", skip));
    }
    return lines;
  }
  std::vector<Bson> registrations() const {
    return stat_->FindAll("log_register", Bson::FromJson(R"({"userId": 1})"));
  }

  std::unique_ptr<RawStore> users_;
  std::unique_ptr<RawStore> stat_;
};

// The lines between "init" and the closing total (or the end), and the total if any.
struct Outcome {
  std::vector<std::string> progress;
  std::vector<std::string> errors;  // messages of ERROR lines, in order
  std::string total;
};

Outcome read(const RunResult& r) {
  Outcome o;
  auto lines = r.OutLines();
  EXPECT_FALSE(lines.empty());
  if (lines.empty()) return o;
  EXPECT_EQ(lines[0], "init");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    if (l.rfind("begin ", 0) == 0) {
      o.progress.push_back(l);
    } else if (l.find("\tINFO\tservice/service.cpp:") != std::string::npos) {
      EXPECT_NE(l.find("\tSyncUserInfo total:\t{\"total\": "), std::string::npos) << l;
      o.total = l.substr(l.rfind(": ") + 2);
      o.total.pop_back();  // the closing brace
      EXPECT_EQ(i, lines.size() - 1) << "the total closes the output";
    } else if (l.find("\tERROR\t") != std::string::npos) {
      auto fields = l.rfind('\t');
      auto message = l.rfind('\t', fields - 1);
      o.errors.push_back(l.substr(message + 1, fields - message - 1));
    } else {
      ADD_FAILURE() << "unexpected line: " << l;
    }
  }
  return o;
}

TEST_F(CopyRun, CopiesTwoAndAHalfPagesFieldByField) {
  seed(25000);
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
  EXPECT_NEAR(share, 0.40, 0.02) << "bloc flags drawn: " << bloc;

  // One record, every stored field in order with its BSON type and value.
  const Bson& doc = stored[4];  // account 130005
  const int64_t id = kStart + 5;
  struct Expect {
    const char* key;
    bson_type_t type;
    std::string value;  // relaxed JSON of the value, empty: checked apart
  };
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
      bson_append_iter(one.get(), "v", 1, &it);
      EXPECT_EQ(one.Json(), "{ \"v\" : " + f.value + " }");
    }
  }
  EXPECT_FALSE(bson_iter_next(&it)) << "no field beyond the registration's own";
  ASSERT_TRUE(bson_iter_init_find(&it, doc.get(), "registerTime"));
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
  const std::vector<Case> cases = {
      {"fewer than one page", 5, {130000}, "130005"},
      {"exactly one page", 10000, {130000, 140000}, "140000"},
      {"none", 0, {130000}, "130000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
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
  seed(2, std::move(extra));
  RunResult r = run();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(read(r).total, "130003");
  auto stored = registrations();
  ASSERT_EQ(stored.size(), 3u);
  mongos::M last = mongos::ReadM(stored[2].get());
  EXPECT_EQ(last["userId"].As<int64_t>(), 99999999);
  EXPECT_EQ(last["sysType"].As<std::string>(), "");
  EXPECT_EQ(last["devType"].As<std::string>(), "");
}

TEST_F(CopyRun, SecondRunFailsOnItsFirstBatchAndExitsOne) {
  seed(12);
  ASSERT_EQ(run().status, 0);
  RunResult again = run();
  EXPECT_EQ(again.status, 1);
  Outcome o = read(again);
  EXPECT_EQ(o.progress, pages({130000}));
  EXPECT_EQ(o.total, "");
  EXPECT_EQ(o.errors, (std::vector<std::string>{"channelCode AddManyRegisterCode InsertMany err",
                                                "SyncUserInfo AddManyRegisterCode"}));
  EXPECT_NE(again.out.find("E11000"), std::string::npos);
  EXPECT_EQ(stat_->Count("log_register"), 12);
}

TEST_F(CopyRun, DuplicateInsideABatchKeepsTheRecordsBeforeIt) {
  seed(10);
  Bson existing = Bson::FromJson(R"({"userId": {"$numberLong": "130004"}, "appId": 888})");
  // The schema step creates the unique index over this one document before the copy starts.
  stat_->Insert("log_register", {existing});
  RunResult r = run();
  EXPECT_EQ(r.status, 1);
  auto stored = registrations();
  std::vector<int64_t> ids;
  for (const auto& doc : stored) ids.push_back(mongos::ReadM(doc.get())["userId"].As<int64_t>());
  EXPECT_EQ(ids, (std::vector<int64_t>{130001, 130002, 130003, 130004}));
  EXPECT_EQ(read(r).errors.size(), 2u);
}

}  // namespace
}  // namespace orvik::testing
