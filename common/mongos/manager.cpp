#include "common/mongos/manager.hpp"

#include <algorithm>
#include <chrono>
#include <thread>

#include "common/log/log.hpp"
#include "common/mongos/internal/driver.hpp"

namespace orvik::mongos {

namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(5);

// Pings through a client of its own bounded by the context's deadline (server selection,
// connecting and the reply itself), so the pooled client keeps exactly the string's settings.
// The string's read preference picks the member, as it does for the pooled client.
Error pingWithin(const ClientPool& pool, const mongoc_uri_t* uri, const Context& ctx) {
  auto [probe, err] = pool.BoundedClient(ctx.Remaining().value_or(kConnectTimeout));
  if (err) return err;
  Bson ping;
  BSON_APPEND_INT32(ping.get(), "ping", 1);
  Bson reply;
  bson_error_t error{};
  if (!mongoc_client_command_simple(probe.get(), "admin", ping.get(), mongoc_uri_get_read_prefs_t(uri),
                                    reply.out(), &error)) {
    return storeError(error, reply.get());
  }
  return ctx.Err();
}

// Takes a client from the pool, polling while the context allows when it can end; the
// driver's own wait has no bound.
Result<mongoc_client_t*> popWithin(mongoc_client_pool_t* pool, const Context& ctx) {
  if (!ctx.Deadline() && !ctx.Cancellable()) return {mongoc_client_pool_pop(pool), {}};
  auto pause = std::chrono::microseconds(200);
  for (;;) {
    if (mongoc_client_t* client = mongoc_client_pool_try_pop(pool)) return {client, {}};
    if (Error err = ctx.Err()) return {nullptr, err};
    auto left = ctx.Remaining();
    std::this_thread::sleep_for(left ? std::min<std::chrono::microseconds>(pause, *left) : pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(20));
  }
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

Error Manager::Connect() {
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
  Context ctx = Context::Background().WithTimeout(kConnectTimeout);
  mongoc_client_pool_t* raw = mongoc_client_pool_new_with_error(uri.get(), &error);
  if (raw == nullptr) {
    Error err = redacted(storeError(error));
    log::Error("[warn] connect mongo db err", {log::E(err)});
    return err;
  }
  auto pool = std::make_shared<ClientPool>(raw, uri.get(), observer_);
  if (Error err = pingWithin(*pool, uri.get(), ctx)) {
    err = redacted(std::move(err));
    log::Error("[warn] ping mongo db err", {log::E(err)});
    return err;
  }
  const char* database = mongoc_uri_get_database(uri.get());
  db_ = database != nullptr ? database : "";
  client_ = std::move(pool);
  return {};
}

void Manager::DisConnect() {
  // Destroying the pool ends its sessions and closes its connections; the driver reports no
  // failure of that, so there is nothing to log.
  client_.reset();
}

std::shared_ptr<Manager> MgoManager;

Handle Manager::Lease(const Context& ctx) const {
  if (Error err = ctx.Err()) return Handle(err);
  if (!client_) return Handle(Error::Message("client is disconnected"));
  Handle handle;
  // A transaction's session is joined only by operations on its own deployment; a tool of
  // another manager works outside it, on its own deployment.
  if (ctx.Session() && ctx.Session()->BelongsTo(client_.get())) {
    handle.session_ = ctx.Session();
    return handle;
  }
  auto [pooled, err] = popWithin(client_->get(), ctx);
  if (err) return Handle(err);
  handle.pool_ = client_;
  handle.pooled_ = pooled;
  if (auto left = ctx.Remaining()) {
    // The pooled client stays taken meanwhile, so the pool's size still bounds how many
    // operations run at once.
    auto [bounded, boundErr] = client_->BoundedClient(*left);
    if (boundErr) return Handle(boundErr);
    handle.bounded_ = std::move(bounded);
  }
  return handle;
}

Handle Manager::Database(const Context& ctx) const {
  Handle handle = Lease(ctx);
  handle.OpenDatabase(db_);
  return handle;
}

}  // namespace orvik::mongos
