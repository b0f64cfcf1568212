#include "common/mongos/manager.hpp"

#include <unistd.h>

#include <sys/wait.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/log/log.hpp"
#include "common/mongos/mongo_tool.hpp"
#include "tests/support/ports.hpp"
#include "tests/support/store.hpp"

namespace orvik::mongos {
namespace {

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = log::BaseLog().SetSink([this](std::string_view l) { lines_.emplace_back(l); });
  }
  void TearDown() override { log::BaseLog().SetSink(previous_); }

  std::string logged() const {
    std::string all;
    for (const auto& l : lines_) all += l;
    return all;
  }

  std::vector<std::string> lines_;

 private:
  log::Sink previous_;
};

TEST_F(ManagerTest, ConnectTakesTheDatabaseFromThePath) {
  auto manager = NewManager(testing::StoreUrl("orvik_manager"));
  EXPECT_FALSE(manager->Connected());
  EXPECT_EQ(manager->db(), "");
  ASSERT_FALSE(manager->Connect());
  EXPECT_TRUE(manager->Connected());
  EXPECT_EQ(manager->db(), "orvik_manager");
  EXPECT_TRUE(lines_.empty()) << logged();
}

TEST_F(ManagerTest, ConnectWithoutPathLeavesTheDatabaseNameEmptyAndCallsSaySo) {
  auto manager = NewManager(testing::StoreBaseUrl());
  ASSERT_FALSE(manager->Connect());
  EXPECT_TRUE(manager->Connected());
  EXPECT_EQ(manager->db(), "");
  // No call reaches a database named "": each says why, before the store is asked anything.
  int commands = 0;
  auto observed = NewManager(testing::StoreBaseUrl());
  observed->SetCommandObserver([&commands](std::string_view) { ++commands; });
  ASSERT_FALSE(observed->Connect());
  commands = 0;
  auto tool = New(observed, "items");
  const std::string says =
      "the connection string names no database: give it as the path, as in mongodb://host:27017/stat";
  EXPECT_EQ(tool->InsertOneTiny(Context::Background(), M{{"n", 1}}).Text(), says);
  EXPECT_EQ(tool->Count(Context::Background().WithTimeout(std::chrono::seconds(1)), M{}).second.Text(), says);
  EXPECT_EQ(commands, 0);
}

TEST_F(ManagerTest, UnparsableStringMakesNoClientAndHidesThePassword) {
  auto manager = NewManager("mongodb://bob:hunter2@127.0.0.1:27017,/stat?replicaSet=");
  Error err = manager->Connect();
  ASSERT_TRUE(err);
  EXPECT_FALSE(manager->Connected());
  ASSERT_EQ(lines_.size(), 1u) << logged();
  EXPECT_NE(lines_[0].find("\tdb connect parse err\t{\"err\": "), std::string::npos) << lines_[0];
  EXPECT_EQ(logged().find("hunter2"), std::string::npos);
  EXPECT_EQ(err.Text().find("hunter2"), std::string::npos);
}

TEST_F(ManagerTest, OptionsTheDriverWouldTakeSilentlyOrReportLateAreRefusedAtOnce) {
  struct Case {
    std::string options, error;
  };
  const std::vector<Case> cases = {
      {"maxPoolSize=0", "maxPoolSize must be 1 or more; the connection string says 0"},
      {"maxPoolSize=-5", "maxPoolSize must be 1 or more; the connection string says -5"},
      {"waitQueueTimeoutMS=-5",
       "waitQueueTimeoutMS must be 0 (wait as long as the call may) or more; the connection string says -5"},
      {"tls=true&tlsCAFile=/nonexistent/ca.pem",
       "tlsCAFile names a file that cannot be read: /nonexistent/ca.pem: No such file or directory"},
      {"tls=true&tlsCertificateKeyFile=/nonexistent/client.pem&tlsCertificateKeyFilePassword=hunter2",
       "tlsCertificateKeyFile names a file that cannot be read: /nonexistent/client.pem: No such file or "
       "directory"},
      {"tls=true&tlsCAFile=/tmp", "tlsCAFile names something that is not a file: /tmp"},
  };
  // Nothing listens here: the refusal comes before any connection is tried.
  const std::string host = "127.0.0.1:" + std::to_string(testing::ClosedLoopbackPort());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    lines_.clear();
    auto manager = NewManager("mongodb://bob:hunter2@" + host + "/stat?" + c.options);
    const auto start = std::chrono::steady_clock::now();
    Error err = manager->Connect();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.5);
    EXPECT_EQ(err.Text(), c.error);
    EXPECT_FALSE(manager->Connected());
    ASSERT_FALSE(lines_.empty());
    EXPECT_NE(lines_.back().find("\t[warn] connect mongo db err\t"), std::string::npos) << lines_.back();
    EXPECT_EQ(logged().find("hunter2"), std::string::npos);
  }
}

TEST_F(ManagerTest, AClientKeyThePassphraseDoesNotOpenIsNamedAtOnce) {
  const std::string key = ::testing::TempDir() + "orvik-client-key-" + std::to_string(::getpid()) + ".pem";
  ASSERT_EQ(std::system(("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -aes256 -pass "
                         "pass:right-one -out " +
                         key + " 2>/dev/null")
                            .c_str()),
            0);
  struct Case {
    std::string password;  // empty: none given
    std::string error;     // empty: accepted
  };
  const std::vector<Case> cases = {
      {"wrong-one",
       "tlsCertificateKeyFile holds no private key that tlsCertificateKeyFilePassword opens: " + key},
      {"",
       "tlsCertificateKeyFile holds no private key that opens without tlsCertificateKeyFilePassword: " + key},
      {"right-one", ""},
  };
  const std::string host = "127.0.0.1:" + std::to_string(testing::ClosedLoopbackPort());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    std::string url = "mongodb://" + host + "/stat?tls=true&tlsCertificateKeyFile=" + key;
    if (!c.password.empty()) url += "&tlsCertificateKeyFilePassword=" + c.password;
    const Context ctx = Context::Background().WithTimeout(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    Error err = NewManager(url)->Connect(ctx);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
    ASSERT_TRUE(err) << "nothing listens there";
    if (c.error.empty()) {
      EXPECT_EQ(err.Text().find("tlsCertificateKeyFile"), std::string::npos) << err.Text();
    } else {
      EXPECT_EQ(err.Text(), c.error);
    }
    EXPECT_EQ(logged().find("-one"), std::string::npos) << "the passphrase is never shown";
  }
  std::remove(key.c_str());
}

TEST_F(ManagerTest, TlsOnOneSideOnlyIsSaidToBeTheLikelyCause) {
  // A TLS server of OpenSSL's own, with a certificate made for the test.
  const std::string dir = ::testing::TempDir() + "orvik-tls-" + std::to_string(::getpid());
  ASSERT_EQ(std::system(("mkdir -p " + dir +
                         " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 "
                         "-nodes -subj /CN=localhost -days 1 -keyout " +
                         dir + "/key.pem -out " + dir + "/cert.pem 2>/dev/null")
                            .c_str()),
            0);
  const int tlsPort = testing::ClosedLoopbackPort();
  const pid_t server = ::fork();
  if (server == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    const std::string accept = "127.0.0.1:" + std::to_string(tlsPort);
    ::execlp("openssl", "openssl", "s_server", "-quiet", "-accept", accept.c_str(), "-cert",
             (dir + "/cert.pem").c_str(), "-key", (dir + "/key.pem").c_str(), nullptr);
    ::_exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const testing::SilentListener plain;
  ASSERT_NE(plain.port(), 0);
  const int plainPort = plain.port();
  struct Case {
    std::string what, url, says;
  };
  const std::vector<Case> cases = {
      {"a plain string to a TLS server", "mongodb://127.0.0.1:" + std::to_string(tlsPort) + "/stat",
       "(the string does not ask for TLS: a server that requires it closes a plain connection)"},
      // A listener of the test's own, which reads and never answers as a plain server reads a
      // TLS greeting, whatever the suite's store serves.
      {"TLS to a plain server",
       "mongodb://127.0.0.1:" + std::to_string(plainPort) + "/stat?tls=true&tlsAllowInvalidCertificates=true",
       "(the string asks for TLS: a server that does not serve it on this port leaves the handshake "
       "unanswered)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Error err = NewManager(c.url)->Connect();
    EXPECT_NE(err.Text().find(c.says), std::string::npos) << err.Text();
    EXPECT_TRUE(err.IsServerSelection()) << "the servers' cause, not the deadline's: " << err.Text();
  }
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  std::system(("rm -rf " + dir).c_str());
}

TEST_F(ManagerTest, UnreachableMemberFailsThePingWithinTheDeadline) {
  const int port = testing::ClosedLoopbackPort();
  auto manager = NewManager("mongodb://bob:hunter2@127.0.0.1:" + std::to_string(port) + "/stat");
  auto start = std::chrono::steady_clock::now();
  Error err = manager->Connect();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(err);
  EXPECT_FALSE(manager->Connected());
  EXPECT_EQ(manager->db(), "");
  EXPECT_GT(seconds, 3.0);
  EXPECT_LT(seconds, 10.0);
  ASSERT_EQ(lines_.size(), 1u) << logged();
  EXPECT_NE(lines_[0].find("\t[warn] ping mongo db err\t"), std::string::npos) << lines_[0];
  EXPECT_EQ(logged().find("hunter2"), std::string::npos);
}

TEST_F(ManagerTest, OptionsTheDriverIgnoresAreReportedWithoutSecrets) {
  std::string url = testing::StoreUrl("orvik_manager");
  // The store's own user information, if its string has any, gives way to the test's.
  const size_t hostStart = url.find("://") + 3;
  const size_t at = url.find('@', hostStart);
  if (at != std::string::npos && at < url.find('/', hostStart)) url.erase(hostStart, at + 1 - hostStart);
  url.insert(hostStart, "bob:hunter2@");
  auto manager = NewManager(url + (url.find('?') == std::string::npos ? "?" : "&") + "colour=hunter2");
  Error err = manager->Connect();
  ASSERT_FALSE(lines_.empty());
  EXPECT_NE(lines_[0].find("\tWARN\t"), std::string::npos) << lines_[0];
  EXPECT_NE(lines_[0].find("\tmongo driver warning\t{\"msg\": \"Unsupported URI option \\\"colour\\\"\"}"),
            std::string::npos)
      << lines_[0];
  EXPECT_EQ(logged().find("hunter2"), std::string::npos) << logged();
  (void)err;  // the store may refuse the credentials; the warning comes first either way
}

TEST_F(ManagerTest, AWriteConcernModeOfTheDeploymentsOwnIsSaidAtConnect) {
  const struct {
    std::string w;
    bool warned;
  } cases[] = {{"banana", true}, {"majority", false}, {"1", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.w);
    lines_.clear();
    const std::string url = testing::StoreUrl("orvik_manager");
    auto manager = NewManager(url + (url.find('?') == std::string::npos ? "?" : "&") + "w=" + c.w);
    ASSERT_FALSE(manager->Connect());
    const bool warned =
        logged().find("\tmongo driver warning\t{\"msg\": \"w=" + c.w +
                      " is no number and not majority: every write fails unless the "
                      "deployment defines a write-concern mode of that name") != std::string::npos;
    EXPECT_EQ(warned, c.warned) << logged();
  }
}

TEST_F(ManagerTest, AStoreWithoutTransactionsSaysSoInOneKind) {
  if (std::getenv("ORVIK_TEST_MONGODB_URL") != nullptr) GTEST_SKIP() << "the deployment may run transactions";
  auto manager = NewManager(testing::StoreUrl(testing::UniqueDbName("tx")));
  ASSERT_FALSE(manager->Connect());
  int runs = 0;
  Error err = manager->Transaction(Context::Background(), [&](const Context&) {
    ++runs;
    return Error{};
  });
  EXPECT_TRUE(err.IsNoTransactions()) << err.Text();
  EXPECT_EQ(runs, 0) << "the unit never ran";
}

TEST_F(ManagerTest, DisConnectIsQuietAndRepeatable) {
  auto never = NewManager(testing::StoreUrl("orvik_manager"));
  never->DisConnect();
  EXPECT_FALSE(never->Connected());

  auto manager = NewManager(testing::StoreUrl("orvik_manager"));
  ASSERT_FALSE(manager->Connect());
  manager->DisConnect();
  EXPECT_FALSE(manager->Connected());
  manager->DisConnect();
  EXPECT_TRUE(lines_.empty()) << logged();
}

}  // namespace
}  // namespace orvik::mongos
