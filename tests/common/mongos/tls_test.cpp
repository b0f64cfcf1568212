// Connections over TLS: the connection string's TLS options decide whether the peer's
// certificate is accepted, and a context bounds a read over TLS as over a plain socket.
#include <chrono>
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

TEST(PeerTls, TlsToAPlainPortSaysTheCheckDidNotComplete) {
  // The peer speaks no TLS: the client's handshake waits for an answer that never comes.
  testing::FaultPeer peer("[]");
  auto previous = log::BaseLog().SetSink([](std::string_view) {});
  auto manager = NewManager(peer.Url("stat") + "&tls=true&tlsInsecure=true");
  const auto start = std::chrono::steady_clock::now();
  Error err = manager->Connect();
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  log::BaseLog().SetSink(previous);
  EXPECT_NE(err.Text().find(": its check did not complete before the deadline]"), std::string::npos)
      << err.Text();
  EXPECT_LT(took, 6.5);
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

}  // namespace
}  // namespace orvik::mongos
