// What healthy servers will not do on demand, played by the fault peer: failed pings and the
// whole-request refusals of createIndexes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/log/log.hpp"
#include "common/mongos/client.hpp"
#include "tests/support/peer.hpp"

namespace orvik::mongos {
namespace {

const std::string kOptionsConflict =
    R"({"ok": 0, "code": 85, "codeName": "IndexOptionsConflict",
        "errmsg": "An equivalent index already exists with a different name and options. Requested index: { v: 2, key: { createdAt: 1 }, name: \"createdAt_1\", expireAfterSeconds: 432000 }, existing index: { v: 2, key: { createdAt: 1 }, name: \"createdAt_1\", expireAfterSeconds: 100 }"})";
const std::string kKeySpecsConflict =
    R"({"ok": 0, "code": 86, "codeName": "IndexKeySpecsConflict",
        "errmsg": "An existing index has the same name as the requested index. When index names are not specified, they are auto generated and can cause conflicts. Please refer to our documentation. Requested index: { v: 2, key: { a: 1 }, name: \"a_1\" }, existing index: { v: 2, key: { a: -1 }, name: \"a_1\" }"})";
const std::string kCannotCreate =
    R"({"ok": 0, "code": 67, "codeName": "CannotCreateIndex", "errmsg": "cannot create index"})";

std::vector<IndexModel> threeModels() {
  return {IndexModel{D{{"createdAt", 1}}, IndexOptions{.expireAfterSeconds = 432000}},
          IndexModel{D{{"appId", 1}, {"visitAt", -1}}, std::nullopt},
          IndexModel{D{{"userId", 1}}, IndexOptions{.unique = true}}};
}

struct Case {
  std::string name;
  std::string replies;              // the peer's answers to createIndexes, in order
  std::vector<IndexModel> models;
  std::string error;                // expected error text, empty for success
  std::vector<std::string> names;   // expected names on success
  int requests;                     // createIndexes requests sent
};

TEST(PeerCreateIndex, ConflictsCountAsSuccessAndOtherFailuresAreReturned) {
  const std::vector<Case> cases = {
      {"options conflict, one model", kOptionsConflict, {threeModels()[0]}, "", {}, 1},
      {"key specs conflict, one model", kKeySpecsConflict, {threeModels()[0]}, "", {}, 1},
      {"whole request refused, then one by one", kOptionsConflict + ", " + kOptionsConflict,
       threeModels(), "", {"appId_1_visitAt_-1", "userId_1"}, 4},
      {"another failure", kCannotCreate, threeModels(), "(CannotCreateIndex) cannot create index", {}, 1},
      {"another failure while building one by one", kKeySpecsConflict + ", " + kKeySpecsConflict + ", " + kCannotCreate,
       threeModels(), "(CannotCreateIndex) cannot create index", {}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FaultPeer peer(R"([{"command": "createIndexes", "replies": [)" + c.replies + "]}]");
    auto manager = NewManager(peer.Url("stat"));
    ASSERT_FALSE(manager->Connect());
    auto [names, err] = New(manager, "log_access")->CreateIndex(Context::Background(), c.models);
    EXPECT_EQ(err.Text(), c.error);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(peer.Count("createIndexes"), c.requests);
  }
}

TEST(PeerConnect, AFailedPingIsLoggedAndReturned) {
  testing::FaultPeer peer(R"([{"command": "ping", "replies": [{"ok": 0, "code": 13, "codeName": "Unauthorized",
                              "errmsg": "command ping requires authentication"}]}])");
  std::vector<std::string> lines;
  auto previous = log::BaseLog().SetSink([&](std::string_view l) { lines.emplace_back(l); });
  auto manager = NewManager(peer.Url("stat"));
  Error err = manager->Connect();
  log::BaseLog().SetSink(previous);
  EXPECT_EQ(err.Text(), "(Unauthorized) command ping requires authentication");
  EXPECT_EQ(err.code(), 13);
  EXPECT_FALSE(manager->Connected());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\t[warn] ping mongo db err\t{\"err\": \"(Unauthorized) command ping requires authentication\"}"),
            std::string::npos)
      << lines[0];
}

}  // namespace
}  // namespace orvik::mongos
