// A read streamed batch by batch from an embedded store of the test's own, which is frozen
// (SIGSTOP) in the middle of the stream: each batch's own bound ends the read, whatever the
// whole read's context allows.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/mongos/mongo_tool.hpp"

namespace orvik::mongos {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// An embedded store on a free port, stopped with the value.
class OwnStore {
 public:
  OwnStore() : state_(fs::temp_directory_path() / fmt::format("orvik-frozen-store-{}", ::getpid())) {
    started_ =
        std::system(fmt::format("'{}/scripts/store-start' '{}' >/dev/null", ORVIK_SOURCE_DIR, state_.string())
                        .c_str()) == 0;
    if (started_) {
      url_ = readFile(state_ / "url");
      pid_ = std::atoi(readFile(state_ / "pid").c_str());
    }
  }
  ~OwnStore() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
    (void)std::system(
        fmt::format("'{}/scripts/store-stop' '{}' >/dev/null 2>&1", ORVIK_SOURCE_DIR, state_.string())
            .c_str());
    fs::remove_all(state_);
  }
  bool started() const { return started_ && pid_ > 0; }
  const std::string& url() const { return url_; }
  void Freeze() const { ::kill(pid_, SIGSTOP); }
  void Thaw() const { ::kill(pid_, SIGCONT); }

 private:
  fs::path state_;
  bool started_ = false;
  std::string url_;
  int pid_ = 0;
};

struct Row {
  int32_t N = 0;
  static constexpr auto kFields = std::tuple{Field("N", "n", "n", &Row::N)};
};

TEST(StreamFreeze, AStoreFrozenMidStreamEndsTheReadWithinTheBatchsBound) {
  const OwnStore store;
  ASSERT_TRUE(store.started());
  auto manager = NewManager(store.url() + "/frozen");
  ASSERT_FALSE(manager->Connect());
  auto tool = New(manager, "rows");
  std::vector<Row> rows(2000);
  for (int i = 0; i < 2000; ++i) rows[i].N = i;
  ASSERT_FALSE(tool->InsertMany(Context::Background(), &rows).second);

  constexpr auto kBatchBound = std::chrono::milliseconds(500);
  struct Case {
    std::string name;
    Context whole;
  };
  const std::vector<Case> cases = {
      {"a read without a deadline", Context::Background()},
      {"a read with a minute for the whole stream",
       Context::Background().WithTimeout(std::chrono::minutes(1))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int seen = 0;
    Clock::time_point frozen{};
    Error err =
        tool->ForEach<Row>(c.whole, M{},
                           [&](Row&) {
                             // The last document of the third batch: the next step asks the frozen store for
                             // more.
                             if (++seen == 300) {
                               store.Freeze();
                               frozen = Clock::now();
                             }
                             return true;
                           },
                           {FindOptions{.sort = D{{"n", 1}}, .batchSize = 100, .batchTimeout = kBatchBound}});
    const auto took = Clock::now() - frozen;
    store.Thaw();
    EXPECT_TRUE(err.IsDeadlineExceeded()) << err.Text();
    EXPECT_GE(seen, 300) << "the batches fetched before the freeze were read";
    EXPECT_LT(seen, 2000);
    EXPECT_LT(took, kBatchBound + std::chrono::milliseconds(100))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    EXPECT_GE(took, kBatchBound - std::chrono::milliseconds(10));
  }
  // A cursor stepped by the caller: the step that needs a batch of the frozen store ends with
  // its own context, and the cursor dropped then gives up closing itself on the store within a
  // second.
  {
    auto [cursor, err] = tool->Open<Row>(Context::Background(), M{}, {FindOptions{.batchSize = 100}});
    ASSERT_FALSE(err) << err.Text();
    Row row;
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(cursor.Next(Context::Background(), &row).first);
    store.Freeze();
    const auto frozen = Clock::now();
    // The documents of the batch at hand come first (the store may send more than asked in a
    // batch); the first step that needs the frozen store's next batch ends with its context.
    bool more = true;
    Error stepErr;
    for (int i = 100; more && i <= 2000; ++i) {
      std::tie(more, stepErr) = cursor.Next(Context::Background().WithTimeout(kBatchBound), &row);
    }
    const auto took = Clock::now() - frozen;
    EXPECT_FALSE(more);
    EXPECT_TRUE(stepErr.IsDeadlineExceeded()) << stepErr.Text();
    EXPECT_LT(took, kBatchBound + std::chrono::milliseconds(100))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
    const auto dropping = Clock::now();
    cursor = Cursor<Row>();
    EXPECT_LT(Clock::now() - dropping, std::chrono::milliseconds(1500)) << "the close waited on the store";
    store.Thaw();
  }
  // Thawed, the store serves the whole stream, each batch well within its bound.
  int all = 0;
  EXPECT_FALSE(tool->ForEach<Row>(Context::Background(), M{}, [&](Row&) { return ++all > 0; },
                                  {FindOptions{.batchSize = 100, .batchTimeout = kBatchBound}}));
  EXPECT_EQ(all, 2000);
}

}  // namespace
}  // namespace orvik::mongos
