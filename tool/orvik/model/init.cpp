#include "tool/orvik/model/init.hpp"

#include <chrono>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "common/log/log.hpp"
#include "common/mongos/manager.hpp"
#include "common/mongos/mongo_tool.hpp"
#include "models/index.hpp"
#include "models/registermod/register.hpp"
#include "tool/orvik/model/database_name.hpp"
#include "tool/orvik/model/userinfo.hpp"

namespace orvik::model {

namespace {

std::string setting(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

}  // namespace

std::string userStoreUrl() { return setting("ORVIK_USER_STORE_URL", "mongodb://127.0.0.1:27017/users"); }

std::string statStoreUrl() { return setting("ORVIK_STAT_STORE_URL", "mongodb://127.0.0.1:27017/stat"); }

void UserInit() { dbUser = mongos::New(ManagerTolm, "user"); }

namespace {

// How a character a connection string must not hold is named: never the string itself, which
// may hold a password.
std::string characterName(unsigned char c) {
  switch (c) {
    case '\n': return "a line feed (\\n)";
    case '\r': return "a carriage return (\\r)";
    case '\t': return "a tab (\\t)";
    case ' ': return "a blank";
    default: return fmt::format("the control character 0x{:02x}", c);
  }
}

// A control character anywhere, or white space at either end: what a settings file saved with
// CRLF line ends or a stray blank leaves in a value. The driver would take it into the database
// name or a host name and the run would "succeed" in a database nobody reads.
std::string strayCharacter(std::string_view value) {
  for (size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    const bool atEnd = i == 0 || i + 1 == value.size();
    if (c < 0x20 || c == 0x7f || (atEnd && c == ' ')) {
      return fmt::format("{} at position {} of {}", characterName(c), i + 1, value.size());
    }
  }
  return {};
}

// A setting that is set but empty is a mistake in a settings file, not a wish for the local
// store; a string whose path names no database would work in the database "" without complaint.
mongos::Error refusedSetting(const char* setting, const std::string& url, const char* store) {
  auto refuse = [&](std::string text) {
    mongos::Error refused = mongos::Error::Message(std::move(text));
    log::Error("mgoDB connect err", {log::E(refused), log::Any("store", store)});
    return refused;
  };
  if (const char* value = std::getenv(setting); value != nullptr && *value == '\0') {
    return refuse(fmt::format("{} is set but empty: give it a connection string, or unset it", setting));
  }
  if (std::string stray = strayCharacter(url); !stray.empty()) {
    return refuse(
        fmt::format("{} holds {}: remove it from the setting (a settings file with CRLF line ends "
                    "leaves a carriage return)",
                    setting, stray));
  }
  auto [database, err] = mongos::DatabaseOf(url);
  if (err) return {};  // an unparsable string is Connect's to report
  if (!database.empty()) {
    // The driver has unescaped the name: "%0A" or an invisible character would make a database
    // of its own that nobody reads, and the run would succeed there.
    if (std::string fault = DatabaseNameFault(database); !fault.empty()) {
      return refuse(
          fmt::format("{} names a database that cannot be used: {}; correct the setting", setting, fault));
    }
    return {};
  }
  return refuse(fmt::format("{} names no database: give it as the path, as in mongodb://host:27017/{}",
                            setting, std::string_view(store) == "user" ? "users" : "stat"));
}

// An empty user store is a valid source, but a user database without the collection is more
// often a misspelt database name than an empty store: the run goes on, saying so.
void warnWithoutUsers(const mongos::Context& ctx) {
  auto [exists, err] = dbUser->CollectionExists(ctx.WithTimeout(std::chrono::seconds(5)));
  if (err || exists) return;
  log::Warn("the user store has no user collection: no account will be copied",
            {log::Any("database", ManagerTolm->db()), log::Any("collection", "user")});
}

// Whether the connection string gives a user (user@ before the hosts) or an authentication
// mechanism that needs none (a client certificate, a cloud identity).
bool givesCredentials(const std::string& url) {
  const auto scheme = url.find("://");
  const auto hostsStart = scheme == std::string::npos ? 0 : scheme + 3;
  const auto hostsEnd = url.find_first_of("/?", hostsStart);
  const std::string_view hosts = std::string_view(url).substr(hostsStart, hostsEnd - hostsStart);
  return hosts.find('@') != std::string_view::npos || url.find("authMechanism=") != std::string::npos;
}

// A server that requires authentication answers a ping without it, and refuses everything
// else: a string without credentials is named at start-up, before any index is asked for.
mongos::Error refusedWithoutLogin(const mongos::Context& ctx, const std::shared_ptr<mongos::Manager>& manager,
                                  const std::string& url, const char* store, const char* collection) {
  constexpr int32_t kUnauthorized = 13;
  if (givesCredentials(url)) return {};
  auto [exists, err] =
      mongos::New(manager, collection)->CollectionExists(ctx.WithTimeout(std::chrono::seconds(5)));
  (void)exists;
  if (err.code() != kUnauthorized) return {};
  log::Error("mgoDB connect err",
             {log::E(err), log::Any("store", store),
              log::Any("hint",
                       "the store requires authentication and the connection string gives no user: add "
                       "user:password@ before its hosts (and authSource where the user is defined)")});
  return err;
}

// A wait that the start-up's own context ended (a stop) is no failure to report.
bool stoppedBy(const mongos::Context& ctx, const mongos::Error& err) {
  return err.IsCancelled() && ctx.Err().IsCancelled();
}

}  // namespace

InitFailure InitMongoDB() { return InitMongoDB(mongos::Context::Background()); }

InitFailure InitMongoDB(const mongos::Context& ctx) { return InitMongoDB(ctx, nullptr); }

namespace {

// Runs a phase of the start-up, timing it into `into` when times are kept.
template <typename Phase>
auto timed(StartupTimes* times, std::optional<StartupTimes::Duration> StartupTimes::*into, Phase phase) {
  const auto start = std::chrono::steady_clock::now();
  auto outcome = phase();
  if (times != nullptr) times->*into = std::chrono::steady_clock::now() - start;
  return outcome;
}

}  // namespace

InitFailure InitMongoDB(const mongos::Context& ctx, StartupTimes* times) {
  if (InitFailure failure = timed(times, &StartupTimes::connect, [&] { return ConnectStores(ctx); })) {
    return failure;
  }
  if (mongos::Error stop = timed(times, &StartupTimes::indexes, [&] { return models::InitIndex(ctx); })) {
    return {stop, true};
  }
  log::WriteStdout("init\n");
  return {};
}

InitFailure InitVerify(const mongos::Context& ctx, StartupTimes* times) {
  if (InitFailure failure = timed(times, &StartupTimes::connect, [&] { return ConnectStores(ctx); })) {
    return failure;
  }
  return {models::registermod::Bind()};
}

InitFailure ConnectStores(const mongos::Context& ctx) {
  const std::string userUrl = userStoreUrl(), statUrl = statStoreUrl();
  if (mongos::Error err = refusedSetting("ORVIK_USER_STORE_URL", userUrl, "user")) return {err};
  if (mongos::Error err = refusedSetting("ORVIK_STAT_STORE_URL", statUrl, "stat")) return {err};
  auto users = mongos::NewManager(userUrl);
  if (mongos::Error err = users->Connect(ctx)) {
    if (!stoppedBy(ctx, err)) log::Error("mgoDB connect err", {log::E(err), log::Any("store", "user")});
    return {err};
  }
  ManagerTolm = users;
  UserInit();
  if (mongos::Error err = refusedWithoutLogin(ctx, users, userUrl, "user", "user")) return {err};
  warnWithoutUsers(ctx);

  auto stats = mongos::NewManager(statUrl);
  if (mongos::Error err = stats->Connect(ctx)) {
    if (!stoppedBy(ctx, err)) log::Error("mgoDB connect err", {log::E(err), log::Any("store", "stat")});
    return {err};
  }
  if (mongos::Error err = refusedWithoutLogin(ctx, stats, statUrl, "stat", "log_register")) return {err};
  mongos::MgoManager = stats;
  return {};
}

}  // namespace orvik::model
