// The job on a bad day against a real store: texts with NUL, an account too large to store, an
// index someone else made, a closed output, empty settings, values another tool wrote.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e/copy_run.hpp"

namespace orvik::testing {
namespace {

using mongos::Bson;

// The account with one text field replaced.
Bson accountWith(int64_t id, const char* key, const std::string& value) {
  // The field is left out of the copy and appended again, so it moves to the end of the document;
  // the other fields keep their order.
  Bson full = account(id), out;
  bson_copy_to_excluding_noinit(full.get(), out.get(), key, nullptr);
  // The explicit length carries a NUL inside the value. BSON_APPEND_UTF8, which account() uses,
  // measures with strlen and would cut the text there.
  bson_append_utf8(out.get(), key, -1, value.data(), static_cast<int>(value.size()));
  return out;
}

// A missing field reads as the word "absent", so a failed comparison tells it apart from an empty
// text. The length comes from the iterator, which keeps bytes after a NUL.
std::string storedText(const Bson& doc, const char* key) {
  bson_iter_t iter;
  if (!bson_iter_init_find(&iter, doc.get(), key)) return "absent";
  uint32_t length = 0;
  const char* text = bson_iter_utf8(&iter, &length);
  return std::string(text, length);
}

TEST_F(CopyRun, TextsWithNulAreCopiedByteForByte) {
  // The length 3 is needed: built from the literal alone, the string would end at the NUL and hold
  // just "a".
  const std::string withNul("a\0b", 3);
  seed(5, {});
  users_->DeleteOne("user", 130003);
  users_->Insert("user", {accountWith(130003, "nickName", withNul)});
  RunResult r = run();
  ASSERT_EQ(r.status, 0) << r.out;
  auto stored = registrations();
  ASSERT_EQ(stored.size(), 5u);
  // registrations() sorts by userId, so of 130001 to 130005 index 2 is account 130003. Its
  // nickName is stored as name.
  EXPECT_EQ(storedText(stored[2], "name"), withNul);
}

TEST_F(CopyRun, AnOversizedRegistrationIsNamedAndTheAccountsBeforeItAreStored) {
  seed(300);
  users_->DeleteOne("user", 130200);
  // The account itself fits in the store at 9 MiB, but its registration carries device twice, as
  // sysType and devType: 2 * 9437184 = 18874368 bytes, over the limit of 16777216.
  users_->Insert("user", {accountWith(130200, "device", std::string(9 * 1024 * 1024, 'x'))});
  RunResult r = run();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("account 130200: its registration would be "), std::string::npos)
      << r.out.substr(0, 2000);
  EXPECT_NE(r.out.find("over the store's limit of 16777216; field \\\"device\\\" holds 9437184 bytes"),
            std::string::npos)
      << r.out.substr(0, 2000);
  // Accounts start at 130001, so 130200 is the 200th and 199 come before it.
  EXPECT_EQ(stat_->Count("log_register"), 199) << "the accounts before it in its page are stored";

  users_->DeleteOne("user", 130200);
  users_->Insert("user", {account(130200)});
  // With the account back to normal size, the resumed run adds the remaining 101 to the 199
  // stored. A plain run would stop at the duplicates.
  RunResult resumed = run({.args = {"--resume"}});
  EXPECT_EQ(resumed.status, 0) << resumed.out;
  EXPECT_EQ(stat_->Count("log_register"), 300);
}

TEST_F(CopyRun, AnIndexThatConflictsIsWarnedAboutAndStays) {
  seed(3);
  RawStore& stat = *stat_;
  stat.Insert("log_register", {Bson::FromJson(R"({"placeholder": true})")});
  // Same keys as the index the run asks for, but not unique, so the two cannot both exist under
  // these keys and this name.
  stat.CreateIndex("log_register", Bson::FromJson(R"({"userId": 1, "appId": 1})"), "userId_1_appId_1");
  RunResult r = run();
  EXPECT_EQ(r.status, 0) << r.out;
  std::string warning;
  for (const auto& line : r.OutLines()) {
    if (line.find("\tWARN\t") != std::string::npos) warning += line + "\n";
  }
  EXPECT_NE(
      warning.find("\tindex conflicts with an existing one, which stays\t{\"collection\": \"log_register\", "
                   "\"requested\": \""),
      std::string::npos)
      << warning;
  EXPECT_NE(warning.find("unique: true"), std::string::npos) << warning;
  EXPECT_NE(warning.find("\"existing\": \""), std::string::npos) << warning;
  EXPECT_EQ(std::count(warning.begin(), warning.end(), '\n'), 1) << "one conflict, one line";
}

TEST_F(CopyRun, AClosedStandardOutputTakesNoStoreConnection) {
  seed(20);
  // With descriptor 1 closed, the next socket opened could receive that number, and log lines
  // would then go into a store connection. All 20 registrations arriving shows that the copy was
  // undisturbed.
  RunResult r = run({.closeStdout = true});
  EXPECT_EQ(r.status, 74);
  EXPECT_EQ(r.err, "orvik: standard output is closed: its lines are lost\n");
  EXPECT_EQ(stat_->Count("log_register"), 20);
}

TEST_F(CopyRun, AnEmptySettingIsRefusedNamingIt) {
  for (const std::string setting : {"ORVIK_USER_STORE_URL", "ORVIK_STAT_STORE_URL"}) {
    SCOPED_TRACE(setting);
    RunResult r = run({.emptySettings = {setting}});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(setting + " is set but empty"), std::string::npos) << r.out;
    const auto lines = r.OutLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "init"), 0) << "nothing was set up";
  }
}

TEST_F(CopyRun, ValuesAnotherToolWroteAreNamedWithTheirValues) {
  seed(10);
  ASSERT_EQ(run().status, 0);
  // A registration whose userId another tool stored as a decimal.
  stat_->DeleteMany("log_register", Bson::FromJson(R"({"userId": 130004})"));
  // The decimal equals 130004 in value but differs in BSON type, and the resumed run must report
  // it by _id instead of reading it as a number.
  stat_->Insert("log_register", {Bson::FromJson(R"({"_id": "by-hand", "userId": {"$numberDecimal": "130004"},
                                                     "appId": 888})")});
  RunResult resumed = run({.args = {"--resume"}});
  EXPECT_EQ(resumed.status, 1);
  EXPECT_NE(
      resumed.out.find("registration \\\"by-hand\\\" in \\\"log_register\\\": field \\\"userId\\\" holds "
                       "128-bit decimal: "),
      std::string::npos)
      << resumed.out;

  // An account whose number another tool stored as a fraction.
  users_->Insert("user", {Bson::FromJson(R"({"_id": 130010.5})")});
  // Emptying the collection removes the by-hand record and the stored registrations, so the plain
  // run that follows can fail only on the fractional _id.
  stat_->DeleteMany("log_register", Bson::FromJson("{}"));
  RunResult copied = run();
  EXPECT_EQ(copied.status, 1);
  EXPECT_NE(copied.out.find("account with _id 130010.5: field \\\"_id\\\" holds double"), std::string::npos)
      << copied.out;
}

}  // namespace
}  // namespace orvik::testing
