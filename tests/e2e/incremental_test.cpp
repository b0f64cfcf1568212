// The daily run that copies only what is new: where it starts, what it copies, and what it
// leaves to the full walks of --verify and --resume.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/copy_run.hpp"
#include "tests/support/prometheus.hpp"

namespace orvik::testing {
namespace {

using mongos::Bson;

class Incremental : public CopyRun {
 protected:
  // Accounts numbered from `first` to `last`, added to the user store.
  void add(int64_t first, int64_t last) {
    std::vector<Bson> docs;
    for (int64_t id = first; id <= last; ++id) docs.push_back(account(id));
    users_->InsertBatched("user", docs);
  }
  void removeRegistrations(const std::string& filter) {
    stat_->DeleteMany("log_register", Bson::FromJson(filter));
  }
  // The numbers of the accounts that have a registration, ascending.
  std::vector<int64_t> registered() const {
    std::vector<int64_t> ids;
    for (const auto& doc : registrations()) {
      bson_iter_t iter;
      if (bson_iter_init_find(&iter, doc.get(), "userId")) ids.push_back(bson_iter_as_int64(&iter));
    }
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  static std::vector<int64_t> range(int64_t first, int64_t last) {
    std::vector<int64_t> ids;
    for (int64_t id = first; id <= last; ++id) ids.push_back(id);
    return ids;
  }
  RunResult incremental() { return run({.args = {"--incremental"}}); }
};

// The line a run logs with this message, its fields and all; "" when it logged none.
std::string logLine(const RunResult& r, std::string_view message) {
  for (const auto& line : r.OutLines()) {
    if (line.find("\t" + std::string(message) + "\t") != std::string::npos)
      return line.substr(line.rfind('\t') + 1);
  }
  return "";
}

// The page lines of a run.
std::vector<std::string> pageLines(const RunResult& r) {
  std::vector<std::string> lines;
  for (const auto& line : r.OutLines()) {
    if (line.starts_with("begin ")) lines.push_back(line);
  }
  return lines;
}

TEST_F(Incremental, CopiesOnlyTheAccountsAfterTheLastRegisteredOneAndSaysWhereItStarted) {
  seed(25000);
  ASSERT_EQ(run().status, 0);
  add(kStart + 25001, kStart + 40000);
  const std::string metrics =
      std::filesystem::temp_directory_path() / fmt::format("orvik-inc-{}.prom", ::getpid());
  RunResult r = run({.args = {"--incremental", "--metrics-file", metrics}});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(logLine(r, "SyncUserInfo incremental:"), R"({"from": 155000})");
  EXPECT_EQ(pageLines(r), pages({0, 10000}));
  EXPECT_EQ(logLine(r, "SyncUserInfo total:"), R"({"total": 15000, "present": 0, "from": 155000})");
  EXPECT_EQ(registered(), range(kStart + 1, kStart + 40000));
  std::stringstream figures;
  figures << std::ifstream(metrics).rdbuf();
  std::filesystem::remove(metrics);
  const std::map<std::string, std::string> mode = {{"mode", "incremental"}};
  EXPECT_EQ(Sample(figures.str(), "orvik_last_run_start_after_account", mode), 155000) << figures.str();
  EXPECT_EQ(Sample(figures.str(), "orvik_last_run_accounts_copied", mode), 15000);
  EXPECT_EQ(Sample(figures.str(), "orvik_last_run_success", mode), 1);

  // Nothing new: one page that is empty, and nothing stored.
  RunResult again = incremental();
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(logLine(again, "SyncUserInfo incremental:"), R"({"from": 170000})");
  EXPECT_EQ(pageLines(again), pages({0}));
  EXPECT_EQ(logLine(again, "SyncUserInfo total:"), R"({"total": 0, "present": 0, "from": 170000})");
  EXPECT_EQ(stat_->Count("log_register"), 40000);
}

// With no registration after the starting position, the run starts there as --resume does.
TEST_F(Incremental, WithoutARegistrationAfterTheStartingPositionItStartsThere) {
  seed(15000);
  for (const bool earlyOneStored : {false, true}) {
    SCOPED_TRACE(earlyOneStored ? "an account among the skipped ones registered" : "nothing registered");
    stat_->Drop();
    if (earlyOneStored) stat_->Insert("log_register", {Bson::FromJson(R"({"userId": 77, "appId": 888})")});
    RunResult r = incremental();
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(logLine(r, "SyncUserInfo incremental:"), R"({"skip": 130000})");
    EXPECT_EQ(pageLines(r), pages({130000, 140000}));
    EXPECT_EQ(logLine(r, "SyncUserInfo total:"), R"({"total": 145000, "present": 0})");
    EXPECT_EQ(stat_->Count("log_register"), 15000 + (earlyOneStored ? 1 : 0));
  }
}

// A registration at or above the highest account leaves nothing new, unless the starting
// position holds no account: then the run starts there, as --resume does, and finds nothing.
TEST_F(Incremental, ARegistrationAboveEveryAccountLeavesNothingNewWhereTheStartingPositionHoldsOne) {
  struct Case {
    const char* name;
    int64_t after;  // accounts after the starting position
    std::string incremental, total;
  };
  const std::vector<Case> cases = {
      {"accounts after the starting position", 5, R"({"from": 999999})",
       R"({"total": 0, "present": 0, "from": 999999})"},
      {"none after it", 0, R"({"skip": 130000})", R"({"total": 130000, "present": 0})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    users_->Drop();
    stat_->Drop();
    seed(c.after);
    stat_->Insert("log_register", {Bson::FromJson(R"({"userId": 999999, "appId": 888})")});
    RunResult r = incremental();
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(logLine(r, "SyncUserInfo incremental:"), c.incremental);
    EXPECT_EQ(pageLines(r), pages({c.after == 0 ? kStart : 0}));
    EXPECT_EQ(logLine(r, "SyncUserInfo total:"), c.total);
    EXPECT_EQ(stat_->Count("log_register"), 1);
  }
}

// A run killed during a page's ordered insert leaves the page's first accounts stored: the next
// run stores the rest of it and the pages after it.
TEST_F(Incremental, CompletesAPageThatAnInterruptedRunLeftHalfStored) {
  seed(35000);
  ASSERT_EQ(run().status, 0);
  removeRegistrations(R"({"userId": {"$gt": 145000}})");
  RunResult r = incremental();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(logLine(r, "SyncUserInfo incremental:"), R"({"from": 145000})");
  EXPECT_EQ(logLine(r, "SyncUserInfo total:"), R"({"total": 20000, "present": 0, "from": 145000})");
  EXPECT_EQ(registered(), range(kStart + 1, kStart + 35000));
}

// An account added below where the run starts is not its business: --verify names it, and
// --resume copies it.
TEST_F(Incremental, LeavesAnAccountAddedBelowItsStartToTheFullWalks) {
  seed(25000);
  users_->DeleteOne("user", kStart + 777);
  ASSERT_EQ(run().status, 0);
  add(kStart + 777, kStart + 777);
  add(kStart + 25001, kStart + 25010);
  RunResult r = incremental();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(logLine(r, "SyncUserInfo total:"), R"({"total": 10, "present": 0, "from": 155000})");
  EXPECT_EQ(stat_->Count("log_register"), 25009);

  RunResult verified = run({.args = {"--verify"}});
  EXPECT_EQ(verified.status, 1) << verified.out;
  EXPECT_NE(logLine(verified, "SyncUserInfo verify:").find(R"("missing": 1, )"), std::string::npos)
      << verified.out;
  EXPECT_NE(logLine(verified, "SyncUserInfo verify:").find(R"("missingUsers": [130777])"), std::string::npos);
  RunResult resumed = run({.args = {"--resume"}});
  ASSERT_EQ(resumed.status, 0) << resumed.out;
  EXPECT_EQ(logLine(resumed, "SyncUserInfo total:"), R"({"total": 155010, "present": 25009})");
  EXPECT_EQ(registered(), range(kStart + 1, kStart + 25010));
}

// Two runs at once, each an incremental one or a --resume: an incremental run inserts a page
// without looking it up first, and looks it up only once the other run's registrations refuse
// it.
TEST_F(Incremental, TwoRunsAtOnceBothCompleteAndStoreEachAccountOnce) {
  seed(60000);
  for (const char* other : {"--incremental", "--resume"}) {
    SCOPED_TRACE(other);
    stat_->Drop();
    RunResult first, second;
    std::thread alongside([&] { second = run({.args = {other}}); });
    first = incremental();
    alongside.join();
    ASSERT_EQ(first.status, 0) << first.out;
    ASSERT_EQ(second.status, 0) << second.out;
    EXPECT_EQ(registered(), range(kStart + 1, kStart + 60000)) << "each account once";
    auto present = [](const RunResult& r) {
      const std::string total = logLine(r, "SyncUserInfo total:");
      const auto at = total.find("\"present\": ");
      return at == std::string::npos ? -1 : std::stoll(total.substr(at + 11));
    };
    EXPECT_EQ(present(first) + present(second), 60000) << first.out << second.out;
  }
}

}  // namespace
}  // namespace orvik::testing
