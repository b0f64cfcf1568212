// Connections over TLS: the connection string's TLS options decide whether the peer's
// certificate is accepted, and a context bounds a read over TLS as over a plain socket.
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/log/log.hpp"
#include "common/mongos/mongo_tool.hpp"
#include "tests/support/error_is.hpp"
#include "tests/support/peer.hpp"

namespace orvik::mongos {
namespace {

// The self-signed certificate (CN "server") the peer presents, as Debian's python3-mockupdb ships it.
const std::string kPeerCertificate = "/usr/lib/python3/dist-packages/mockupdb/server.pem";

TEST(PeerTls, TheStringsOptionsDecideWhetherTheCertificateIsAccepted) {
  struct Case {
    std::string name, options;
    bool connects;
    std::string refusal = {};  // what the error says when it does not
  };
  const std::vector<Case> cases = {
      {"verified: an unknown issuer is refused", "&tls=true", false, "self-signed certificate"},
      {"tlsInsecure accepts it", "&tls=true&tlsInsecure=true", true},
      {"its certificate as CA, its name allowed",
       "&tls=true&tlsAllowInvalidHostnames=true&tlsCAFile=" + kPeerCertificate, true},
      {"its certificate as CA, its name checked", "&tls=true&tlsCAFile=" + kPeerCertificate, false,
       "IP address mismatch"},
      // As with the driver's own connections: no certificate check, no name check either.
      {"invalid certificates allowed", "&tls=true&tlsAllowInvalidCertificates=true", true},
  };
  auto previous = log::BaseLog().SetSink([](std::string_view) {});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FaultPeer peer(R"([{"tls": true}])");
    auto manager = NewManager(peer.Url("stat") + c.options + "&serverSelectionTimeoutMS=1000");
    Error err = manager->Connect();
    EXPECT_EQ(!err, c.connects) << err.Text();
    if (err) {
      EXPECT_NE(err.Text().find("TLS handshake failed: certificate verify failed"), std::string::npos)
          << err.Text();
      EXPECT_NE(err.Text().find(c.refusal), std::string::npos) << err.Text();
      continue;
    }
    std::vector<M> out;
    EXPECT_FALSE(New(manager, "t")->Find(Context::Background(), &out, M{}));
    EXPECT_EQ(peer.Count("find"), 1);
  }
  log::BaseLog().SetSink(previous);
}

TEST(PeerTls, ACertificateFileThatHoldsNoCertificateIsNamedWithItsCause) {
  // Readable, so it passes the check before connecting; the driver finds no certificate in it.
  const std::string notACertificate = std::string(ORVIK_SOURCE_DIR) + "/README.md";
  testing::FaultPeer peer(R"([{"tls": true}])");
  auto previous = log::BaseLog().SetSink([](std::string_view) {});
  auto manager =
      NewManager(peer.Url("stat") + "&tls=true&tlsInsecure=true&tlsCertificateKeyFile=" + notACertificate);
  Error err = manager->Connect();
  log::BaseLog().SetSink(previous);
  EXPECT_NE(err.Text().find("Cannot find certificate in '" + notACertificate + "'"), std::string::npos)
      << err.Text();
}

// Connect with its own bound, its log lines dropped: how it ended and how long it took, in seconds.
std::pair<Error, double> connectQuietly(const std::string& url) {
  auto previous = log::BaseLog().SetSink([](std::string_view) {});
  const auto start = std::chrono::steady_clock::now();
  Error err = NewManager(url)->Connect();
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  log::BaseLog().SetSink(previous);
  return {err, took};
}

TEST(PeerTls, TlsToAPlainPortSaysTheCheckDidNotComplete) {
  // The peer speaks no TLS: the client's handshake waits for an answer that never comes.
  testing::FaultPeer peer("[]");
  const auto [err, took] = connectQuietly(peer.Url("stat") + "&tls=true&tlsInsecure=true");
  EXPECT_NE(err.Text().find(": its check did not complete before the deadline]"), std::string::npos)
      << err.Text();
  EXPECT_TRUE(err.IsServerSelection()) << "the servers' cause, not the deadline's: " << err.Text();
  EXPECT_LT(took, 6.5);
}

// Connect's own five seconds pass while every check fails on the certificate: the kind says the
// servers could not be selected, and the text why.
TEST(PeerTls, ACertificateRefusedAtEveryCheckIsASelectionFailureAtConnect) {
  testing::FaultPeer peer(R"([{"tls": true}])");
  const auto [err, took] = connectQuietly(peer.Url("stat") + "&tls=true");
  EXPECT_TRUE(err.IsServerSelection()) << err.Text();
  EXPECT_NE(err.Text().find("TLS handshake failed: certificate verify failed"), std::string::npos)
      << err.Text();
  EXPECT_LT(took, 6.5);
  // A caller's own deadline that passes first stays the caller's.
  Error early = NewManager(peer.Url("stat") + "&tls=true")
                    ->Connect(Context::Background().WithTimeout(std::chrono::milliseconds(300)));
  EXPECT_TRUE(early.IsDeadlineExceeded()) << early.Text();
}

TEST(PeerTls, ConnectWarnsOfTheTlsOptionsApplicationConnectionsCannotApply) {
  std::vector<std::string> lines;
  auto previous = log::BaseLog().SetSink([&](std::string_view line) { lines.emplace_back(line); });
  testing::FaultPeer peer(R"([{"tls": true}])");
  auto manager =
      NewManager(peer.Url("stat") + "&tls=true&tlsAllowInvalidHostnames=true&tlsCAFile=" + kPeerCertificate +
                 "&tlsDisableOCSPEndpointCheck=true");
  Error err = manager->Connect();
  log::BaseLog().SetSink(previous);
  EXPECT_FALSE(err) << err.Text();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("\tWARN\t"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("tlsDisableOCSPEndpointCheck is applied to the monitoring connections only"),
            std::string::npos)
      << lines[0];
}

TEST(PeerTls, ADeadlineOrACancellationEndsAStalledReadOverTls) {
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancellation" : "deadline");
    testing::FaultPeer peer(R"([{"tls": true}, {"command": "find", "always": "stall"}])");
    auto manager = NewManager(peer.Url("stat") + "&tls=true&tlsInsecure=true");
    ASSERT_FALSE(manager->Connect());
    Context ctx = cancel ? Context::Background().WithCancel()
                         : Context::Background().WithTimeout(std::chrono::seconds(2));
    auto canceller = std::async(std::launch::async, [&] {
      if (!cancel) return;
      std::this_thread::sleep_for(std::chrono::seconds(1));
      ctx.Cancel();
    });
    auto start = std::chrono::steady_clock::now();
    std::vector<M> out;
    Error err = New(manager, "t")->Find(ctx, &out, M{});
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    canceller.get();
    EXPECT_THAT(err, cancel ? testing::ErrorIs(Error::Kind::Cancelled, "context canceled")
                            : testing::ErrorIs(Error::Kind::DeadlineExceeded, "context deadline exceeded"));
    EXPECT_GE(took, cancel ? 0.95 : 1.9);
    EXPECT_LE(took, cancel ? 1.5 : 2.5);
  }
}

// Runs `program` with `args` and returns its wait status.
int run(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// A program that ends while calls its threads left still run on the layer's workers, whose
// retries open new connections (TLS ones too) as the exit handlers run: it ends cleanly,
// returning from main or calling exit.
TEST(PeerTls, AProgramThatEndsWithCallsLeftRunningEndsCleanly) {
  constexpr int kRuns = 8;
  for (bool tls : {false, true}) {
    for (const char* ending : {"return", "exit"}) {
      int clean = 0;
      for (int i = 0; i < kRuns; ++i) {
        // A peer of its own each time: mockupdb completes TLS handshakes on its one accepting
        // thread, which a connection that a process left half made would hold.
        testing::FaultPeer peer(tls ? R"([{"tls": true}, {"command": "find", "always": "stall"}])"
                                    : R"([{"command": "find", "always": "stall"}])");
        const int status =
            run(ORVIK_LEFT_CALLS, {peer.Url("stat") + (tls ? "&tls=true&tlsInsecure=true" : ""), ending});
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << (tls ? "over TLS, " : "plain, ") << ending << ": "
            << (WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                    : "status " + std::to_string(WEXITSTATUS(status)));
        clean += WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
      }
      std::printf("%s, %s from main: %d of %d runs ended cleanly\n", tls ? "TLS" : "plain", ending, clean,
                  kRuns);
    }
  }
}

}  // namespace
}  // namespace orvik::mongos
