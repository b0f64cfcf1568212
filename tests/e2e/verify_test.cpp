// The read-only verifier and the live progress line, as an operator uses them.
#include <string>
#include <vector>

#include "tests/e2e/copy_run.hpp"

namespace orvik::testing {
namespace {

using mongos::Bson;

// Every document of both stores, to show that a run changed nothing.
struct Snapshot {
  std::vector<std::string> statCollections;
  std::vector<std::string> users, registrations;
  bool operator==(const Snapshot&) const = default;
};

std::vector<std::string> texts(const std::vector<Bson>& docs) {
  std::vector<std::string> out;
  for (const auto& doc : docs) out.push_back(doc.Json());
  return out;
}

class Verify : public CopyRun {
 protected:
  Snapshot snapshot() const {
    return {stat_->CollectionNames(), texts(users_->FindAll("user", Bson::FromJson(R"({"_id": 1})"))),
            texts(registrations())};
  }
  // Runs --verify and checks it changed nothing and printed only its closing line.
  RunResult verify() {
    const Snapshot before = snapshot();
    RunResult r = run({.args = {"--verify"}});
    EXPECT_EQ(snapshot(), before) << "a verifying run changed a store";
    auto lines = r.OutLines();
    EXPECT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(r.err, "");
    return r;
  }
  void copyAll() {
    RunResult r = run();
    ASSERT_EQ(r.status, 0) << r.out;
  }
};

TEST_F(Verify, ACompleteCopyHasNothingMissing) {
  seed(25000);
  copyAll();
  RunResult r = verify();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\tINFO\tservice/service.cpp:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\tSyncUserInfo verify:\t{\"checked\": 25000, \"missing\": 0, \"orphaned\": 0, "
                       "\"duplicated\": 0, \"missingUsers\": []}\n"),
            std::string::npos)
      << r.out;
}

TEST_F(Verify, NamesTheAccountsWhoseRegistrationsAreGone) {
  seed(25000);
  copyAll();
  for (int64_t id : {130001, 140001, 155000}) {
    stat_->DeleteMany("log_register", Bson::FromJson(fmt::format(R"({{"userId": {}}})", id)));
  }
  RunResult r = verify();
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("\tERROR\tservice/service.cpp:"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\tSyncUserInfo verify:\t{\"checked\": 25000, \"missing\": 3, \"orphaned\": 0, "
                       "\"duplicated\": 0, \"missingUsers\": [130001, 140001, 155000]}\n"),
            std::string::npos)
      << r.out;

  // --resume puts them back; the verifier then agrees.
  RunResult resumed = run({.args = {"--resume"}});
  ASSERT_EQ(resumed.status, 0) << resumed.out;
  EXPECT_EQ(verify().status, 0);
}

TEST_F(Verify, CountsRegistrationsWhoseAccountsAreGoneApart) {
  seed(25000);
  copyAll();
  users_->DeleteOne("user", 140000);  // the last account of a page: its registration sits between pages
  // The last thirty accounts of all: their registrations lie above the last account walked.
  for (int64_t id = 154971; id <= 155000; ++id) users_->DeleteOne("user", id);
  RunResult r = verify();
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("{\"checked\": 24969, \"missing\": 0, \"orphaned\": 31, "), std::string::npos)
      << r.out;
}

TEST_F(Verify, AWalkThatCouldNotCheckEveryAccountEndsWithItsLineAndStatus3) {
  // An account whose mobile is a number cannot be read as the copy reads it.
  Bson bad = account(145000);
  Bson numbered;
  bson_copy_to_excluding_noinit(bad.get(), numbered.get(), "mobile", nullptr);
  BSON_APPEND_INT32(numbered.get(), "mobile", 1380000);
  seed(25000);
  copyAll();
  users_->DeleteOne("user", 145000);
  users_->Insert("user", {numbered});
  RunResult r = run({.args = {"--verify"}});
  EXPECT_EQ(r.status, 3) << r.out;
  const auto lines = r.OutLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines.back().find("\tERROR\t"), std::string::npos) << r.out;
  EXPECT_NE(lines.back().find("\tSyncUserInfo verify: could not check every account\t{\"checked\": 10000, "
                              "\"missing\": 0, \"orphaned\": 0, \"duplicated\": 0, \"missingUsers\": [], "
                              "\"incomplete\": \"account 145000: field \\\"mobile\\\" holds 32-bit integer"),
            std::string::npos)
      << r.out;
  EXPECT_NE(lines.back().find(", \"skip\": 140000}"), std::string::npos) << r.out;
}

TEST_F(Verify, NamesAccountsRegisteredTwiceAndResumeCountsAccountsNotDocuments) {
  seed(25000);
  // Another tool made the registration index without its uniqueness: two plain runs store
  // every account twice.
  stat_->CreateIndex("log_register", Bson::FromJson(R"({"userId": 1, "appId": 1})"), "userId_1_appId_1");
  copyAll();
  stat_->DeleteMany("log_register", Bson::FromJson(R"({"userId": {"$gte": 131000}})"));
  copyAll();
  ASSERT_EQ(stat_->Count("log_register"), 25000 + 1000 - 1) << "130001 to 130999 twice";
  RunResult r = run({.args = {"--verify"}});
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("{\"checked\": 25000, \"missing\": 0, \"orphaned\": 0, \"duplicated\": 999, "
                       "\"missingUsers\": [], \"duplicatedUsers\": [130001, 130002, "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(", 130100]}\n"), std::string::npos) << "the first hundred named: " << r.out;

  RunResult resumed = run({.args = {"--resume"}});
  ASSERT_EQ(resumed.status, 0) << resumed.out;
  EXPECT_NE(resumed.out.find("\"present\": 25000"), std::string::npos) << resumed.out;
}

TEST_F(Verify, SaysSoWhenNoAccountWasChecked) {
  RunResult r = run({.args = {"--verify"}});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\tWARN\tservice/service.cpp:"), std::string::npos) << r.out;
  // Five fields, as every log line has them.
  EXPECT_NE(r.out.find("\tSyncUserInfo verify: no account was checked\t{\"skip\": 130000}\n"),
            std::string::npos)
      << r.out;
}

TEST_F(Verify, AnEmptyStatisticsStoreIsReadNotCreated) {
  seed(150);
  RunResult r = verify();
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(stat_->CollectionNames().empty());
  EXPECT_NE(r.out.find("{\"checked\": 150, \"missing\": 150, \"orphaned\": 0, \"duplicated\": 0, "
                       "\"missingUsers\": [130001, "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(", 130100]}\n"), std::string::npos) << "the first hundred named: " << r.out;
}

TEST_F(Verify, TheLiveLineStaysBelowTheJobsLinesOnTheTerminalTheyShare) {
  seed(45000);
  RunResult r = run({.stderrTerminal = true, .sharedTerminal = true});
  EXPECT_EQ(r.status, 0) << r.err;
  // What the operator's terminal shows after each of the job's page lines: the live line drawn
  // again below it, before anything else is written.
  std::vector<std::string> pageLines;
  for (std::size_t at = r.err.find("begin "); at != std::string::npos; at = r.err.find("begin ", at + 1)) {
    const auto end = r.err.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << r.err;
    pageLines.push_back(r.err.substr(at, end - at));
    const std::string after = r.err.substr(end + 2, 32);
    EXPECT_EQ(after.rfind("\r\033[Korvik: ", 0), 0u) << "after '" << pageLines.back() << "': " << after;
  }
  EXPECT_EQ(pageLines, pages({130000, 140000, 150000, 160000, 170000}));
  // The total line ends it, with the live line erased before it.
  EXPECT_NE(r.err.find("\r\033[K2"), std::string::npos);
  EXPECT_EQ(r.err.substr(r.err.size() - 3), "}\r\n") << r.err;
}

TEST_F(Verify, ALiveLineOnATerminalAndNothingElsewhere) {
  seed(25000);
  struct Case {
    std::string name;
    std::vector<std::string> args;
    bool terminal;
    bool drawn;
  };
  const std::vector<Case> cases = {
      {"copy on a terminal", {}, true, true},
      {"verify on a terminal", {"--verify"}, true, true},
      {"off a terminal", {"--resume"}, false, false},
      {"turned off on a terminal", {"--resume", "--no-progress"}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = run({.args = c.args, .stderrTerminal = c.terminal});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    if (!c.drawn) {
      EXPECT_EQ(r.err, "");
      continue;
    }
    EXPECT_NE(r.err.find("orvik: 10000 accounts of about 25000 (40.0%), "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("/s, "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" left"), std::string::npos) << r.err;
    const std::string erase = "\r\033[K";
    ASSERT_GE(r.err.size(), erase.size());
    EXPECT_EQ(r.err.substr(r.err.size() - erase.size()), erase) << "the line is erased at the end";
  }
}

// The pieces drawn between erases, the terminal controls left out.
std::vector<std::string> drawn(const std::string& err) {
  const std::string erase = "\r\033[K";
  std::vector<std::string> pieces;
  for (size_t at = 0; (at = err.find(erase, at)) != std::string::npos;) {
    at += erase.size();
    const size_t next = err.find(erase, at);
    std::string piece = err.substr(at, next == std::string::npos ? std::string::npos : next - at);
    if (!piece.empty()) pieces.push_back(piece);
  }
  return pieces;
}

TEST_F(Verify, TheLiveLineFitsItsTerminalAndStaysOffOneThatCannotEraseIt) {
  seed(25000);
  struct Case {
    std::string name;
    unsigned short columns;
    std::string term;
    bool drawn;
  };
  const std::vector<Case> cases = {
      {"40 columns", 40, "xterm", true},
      {"20 columns", 20, "xterm", true},
      {"TERM=dumb", 80, "dumb", false},
      {"TERM unset", 80, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing was copied: the walk finds every account missing, which is all this needs.
    RunResult r = run({.args = {"--verify"}, .stderrTerminal = true, .columns = c.columns, .term = c.term});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    if (!c.drawn) {
      EXPECT_EQ(r.err, "");
      continue;
    }
    const auto pieces = drawn(r.err);
    ASSERT_GE(pieces.size(), 2u) << r.err;
    // The first page is awaited visibly, then accounts are counted; no piece wraps.
    EXPECT_EQ(pieces.front(),
              std::string("orvik: reading the first page of about 25000 accounts").substr(0, c.columns - 1));
    for (const auto& piece : pieces) EXPECT_LT(piece.size(), c.columns) << piece;
    EXPECT_EQ(r.err.find('\n'), std::string::npos) << r.err;
    // After the first page, words give way before numbers: at 40 columns the count, the
    // percentage and the time left all show.
    if (c.columns == 40) {
      EXPECT_NE(r.err.find("0 of 25000 ("), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(".0%), "), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(" left"), std::string::npos) << r.err;
    }
  }
}

}  // namespace
}  // namespace orvik::testing
