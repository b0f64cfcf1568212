// A user store seeded with accounts and an empty statistics store, for whole runs of orvik.
#pragma once

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/support/run.hpp"
#include "tests/support/store.hpp"

namespace orvik::testing {

using mongos::Bson;

inline constexpr int64_t kStart = 130000;
inline constexpr int64_t kCreatedBase = 1700000000000;

// A full account; the `device` field is left out when empty.
inline Bson account(int64_t id, const std::string& device = "android") {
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
  // seed(after), with the account numbered `bad` holding null as its createdAt.
  void seedWithNullCreatedAt(int64_t after, int64_t bad) {
    Bson full = account(bad);
    Bson nullTime;
    bson_copy_to_excluding_noinit(full.get(), nullTime.get(), "createdAt", nullptr);
    BSON_APPEND_NULL(nullTime.get(), "createdAt");
    seed(after);
    users_->DeleteOne("user", bad);
    users_->Insert("user", {nullTime});
  }
  RunResult run(const RunOptions& options = {}) {
    return RunOrvik({{"ORVIK_USER_STORE_URL", StoreUrl(users_->database())},
                     {"ORVIK_STAT_STORE_URL", StoreUrl(stat_->database())}},
                    options);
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

}  // namespace orvik::testing
