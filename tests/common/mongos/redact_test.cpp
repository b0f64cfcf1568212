// Passwords of connection strings stay out of every message, and the messages stay whole.
#include "common/mongos/redact.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/log/log.hpp"
#include "common/mongos/manager.hpp"
#include "tests/support/ports.hpp"

namespace orvik::mongos {
namespace {

struct Secret {
  std::string password;            // as written in the connection string
  std::vector<std::string> forms;  // every form that must not be shown
};

const std::vector<Secret> kSecrets = {
    {"e", {"e"}},
    {"ab", {"ab"}},
    {"correct-horse-battery-staple", {"correct-horse-battery-staple"}},
    {"p%40ss%3Aw0rd", {"p%40ss%3Aw0rd", "p@ss:w0rd"}},
    {"Zq7x@Passw0rdQ", {"Zq7x@Passw0rdQ", "Zq7x", "Passw0rdQ"}},
    {"s3:cr3t", {"s3:cr3t", "s3", "cr3t"}},
};

std::string urlWith(const std::string& password, int port, const std::string& options = "") {
  return "mongodb://alice:" + password + "@127.0.0.1:" + std::to_string(port) + "/stat" + options;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// True when a form stands in the text on its own (not inside a longer word), in any case:
// the driver lower-cases what it takes for a host name.
bool shows(std::string text, std::string form) {
  text = lower(std::move(text));
  form = lower(std::move(form));
  for (auto pos = text.find(form); pos != std::string::npos; pos = text.find(form, pos + 1)) {
    auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    bool left = pos == 0 || !word(text[pos - 1]);
    bool right = pos + form.size() == text.size() || !word(text[pos + form.size()]);
    if (left && right) return true;
  }
  return false;
}

TEST(RedactSecret, EveryFormGoesAndNothingElseChanges) {
  for (const auto& s : kSecrets) {
    SCOPED_TRACE(s.password);
    const std::string url = urlWith(s.password, 27017);
    const std::string plain =
        "No suitable servers found (`serverSelectionTryOnce` set): [connection refused]";
    EXPECT_EQ(RedactSecret(plain, url), plain);
    for (const auto& form : s.forms) {
      const std::string quoted =
          "Password \"" + form + "\" must not have unescaped chars. at alice:" + form + "@host";
      const std::string redacted = RedactSecret(quoted, url);
      EXPECT_FALSE(shows(redacted, form)) << redacted;
      EXPECT_EQ(redacted.rfind("Password \"", 0), 0u) << redacted;
      EXPECT_NE(redacted.find("must not have unescaped chars. at "), std::string::npos) << redacted;
    }
  }
}

TEST(RedactSecret, AStringWithoutPasswordChangesNothing) {
  EXPECT_EQ(RedactSecret("a:b@c", "mongodb://127.0.0.1:27017/stat"), "a:b@c");
  EXPECT_EQ(RedactSecret("alice", "mongodb://alice@127.0.0.1:27017/stat"), "alice");
}

TEST(ConnectRedaction, NoPasswordFormInAnyLineOrError) {
  const int port = testing::ClosedLoopbackPort();
  std::vector<std::string> lines;
  auto previous = log::BaseLog().SetSink([&](std::string_view l) { lines.emplace_back(l); });
  // What the same failure says without credentials: the redacted messages must read alike.
  std::string bare =
      NewManager("mongodb://127.0.0.1:" + std::to_string(port) + "/stat?serverSelectionTimeoutMS=200")
          ->Connect()
          .Text();
  for (const auto& s : kSecrets) {
    SCOPED_TRACE(s.password);
    lines.clear();
    Error err = NewManager(urlWith(s.password, port, "?serverSelectionTimeoutMS=200"))->Connect();
    ASSERT_TRUE(err);
    std::string all = err.Text();
    for (const auto& l : lines) all += "\n" + l;
    for (const auto& form : s.forms) EXPECT_FALSE(shows(all, form)) << all;
    if (s.password.find_first_of("@:") == std::string::npos) {
      EXPECT_EQ(err.Text(), bare);
    }
  }
  log::BaseLog().SetSink(previous);
}

}  // namespace
}  // namespace orvik::mongos
