#include "common/mongos/manager.hpp"

#include <chrono>

#include "common/log/log.hpp"
#include "common/mongos/bson.hpp"
#include "common/mongos/internal/call_bounds.hpp"
#include "common/mongos/internal/driver.hpp"
#include "common/mongos/internal/errors.hpp"
#include "common/mongos/internal/hand_over.hpp"
#include "common/mongos/internal/operation.hpp"
#include "common/mongos/internal/pool.hpp"
#include "common/mongos/internal/session.hpp"

namespace orvik::mongos {

namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(5);

// Pings on a pooled client within the context; the client then stays in the pool, connected.
// The string's read preference picks the member, as it does for every operation.
Error pingWithin(const std::shared_ptr<ClientPool>& pool, const Context& ctx) {
  auto [client, err] = pool->Pop(ctx);
  if (err) return err;
  struct Ping {
    std::shared_ptr<ClientPool> pool;  // for its read preference; the handle keeps it open
    std::unique_ptr<Handle> handle;
    Bson reply{};
  };
  Ping ping{pool, std::make_unique<Handle>(Handle::Pooled(pool, client))};
  Error ran = RunCall<Ping>(ctx, false, ping, [](const Context& c, Ping& p) {
    Bson command;
    BSON_APPEND_INT32(command.get(), "ping", 1);
    bson_error_t error{};
    if (mongoc_client_command_simple(p.handle->client(), "admin", command.get(),
                                     p.pool->settings().readPrefs(), p.reply.out(), &error)) {
      return Error{};
    }
    return FailedWithin(c, error, p.reply.get());
  });
  return ran ? ran : ctx.Err();
}

}  // namespace

Result<std::string> DatabaseOf(const std::string& url) {
  InitDriver();
  bson_error_t error{};
  UriPtr uri(mongoc_uri_new_with_error(url.c_str(), &error));
  if (!uri) return {"", Error::Message(RedactSecret(error.message, url))};
  const char* database = mongoc_uri_get_database(uri.get());
  return {database != nullptr ? database : "", Error{}};
}

std::shared_ptr<Manager> NewManager(std::string url) { return std::make_shared<Manager>(std::move(url)); }

Error Manager::Connect() { return Connect(Context::Background()); }

Error Manager::Connect(const Context& within) {
  InitDriver();
  auto redacted = [this](Error err) {
    return Error(err.kind(), RedactSecret(err.message(), url_), err.code(), err.codeName(), err.labels());
  };
  bson_error_t error{};
  UriPtr uri;
  {
    DriverWarnings warnings;
    uri.reset(mongoc_uri_new_with_error(url_.c_str(), &error));
    // What the driver read past or changed in an accepted string (an unknown option, say)
    // would otherwise go unnoticed.
    for (const auto& message : warnings.messages()) {
      if (uri) log::Warn("mongo driver warning", {log::Any("msg", RedactSecret(message, url_))});
    }
  }
  if (!uri) {
    Error err = redacted(Error::Message(error.message));
    log::Error("db connect parse err", {log::E(err)});
    return err;
  }
  const Context ctx = within.WithTimeout(kConnectTimeout);
  std::vector<std::string> warnings;
  std::shared_ptr<const Settings> settings = Settings::Read(std::move(uri));
  auto [pool, poolErr] = ClientPool::Make(settings, observer_, warnings);
  for (const auto& message : warnings) {
    log::Warn("mongo driver warning", {log::Any("msg", RedactSecret(message, url_))});
  }
  if (poolErr) {
    if (pool) pool->Discard();
    Error err = redacted(poolErr);
    log::Error("[warn] connect mongo db err", {log::E(err)});
    return err;
  }
  if (Error err = pingWithin(pool, ctx)) {
    // The connect's own bound passed while every member's check failed (a wrong CA, TLS on one
    // side only, a missing client certificate): the cause is the servers', named in the text,
    // not the time allowed.
    if (err.IsDeadlineExceeded() && !within.Err() && pool->EveryCheckFailed()) {
      err = Error(Error::Kind::ServerSelection, err.message());
    }
    // Nothing of the pool served a call: it closes without holding the caller.
    pool->Discard();
    err = redacted(std::move(err));
    // A cancelled start-up is the caller's to tell, not a failure of the store.
    if (!err.IsCancelled()) log::Error("[warn] ping mongo db err", {log::E(err)});
    return err;
  }
  db_ = settings->database;
  client_.store(std::move(pool));
  return {};
}

void Manager::DisConnect() {
  // Calls in flight get five seconds to finish; the pool goes when the last of them returns
  // its client: its sessions end and its connections close within five more. The driver
  // reports no failure of that, so there is nothing to log.
  if (std::shared_ptr<ClientPool> pool = client_.exchange(nullptr)) {
    pool->Close(std::chrono::steady_clock::now() + kConnectTimeout);
  }
}

std::shared_ptr<Manager> MgoManager;

int CallsLeftRunning() { return LeftCalls(); }

Handle Manager::Lease(const Context& ctx, bool primary) const {
  if (Error err = ctx.Err()) return Handle(err);
  std::shared_ptr<ClientPool> pool = client_.load();
  if (!pool) return Handle(Error::Message("client is disconnected"));
  Handle handle;
  // A transaction's session is joined only by operations on its own deployment; a tool of
  // another manager works outside it, on its own deployment.
  if (ctx.Session() && ctx.Session()->BelongsTo(pool.get())) {
    handle.session_ = ctx.Session();
    return handle;
  }
  auto [pooled, err] = pool->Pop(ctx, primary);
  if (err) return Handle(err);
  handle.pool_ = std::move(pool);
  handle.pooled_ = pooled;
  return handle;
}

Handle Manager::Database(const Context& ctx, bool primary) const {
  // Connect takes a string without a database, but every call would then read and write a
  // database named "", which the store creates without a word.
  if (db_.empty() && client_.load()) {
    return Handle(Error::Message(
        "the connection string names no database: give it as the path, as in mongodb://host:27017/stat"));
  }
  Handle handle = Lease(ctx, primary);
  handle.OpenDatabase(db_);
  return handle;
}

}  // namespace orvik::mongos
