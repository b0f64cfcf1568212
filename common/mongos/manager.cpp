#include "common/mongos/manager.hpp"

#include <algorithm>
#include <chrono>

#include "common/log/log.hpp"
#include "common/mongos/driver.hpp"

namespace orvik::mongos {

namespace {

constexpr auto kConnectTimeout = std::chrono::seconds(5);

// The password of a connection string, found in its text so that even a string the driver
// cannot parse is redacted.
std::string passwordOf(const std::string& url) {
  auto scheme = url.find("://");
  std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  auto at = url.find('@', start);
  if (at == std::string::npos) return {};
  auto colon = url.find(':', start);
  if (colon == std::string::npos || colon > at) return {};
  return url.substr(colon + 1, at - colon - 1);
}

// Pings through a short-lived client whose server selection ends at the context's deadline;
// the pooled client's own settings stay exactly those of the connection string.
Error pingWithin(const mongoc_uri_t* uri, const Context& ctx) {
  UriPtr probeUri(mongoc_uri_copy(uri));
  auto left = static_cast<int32_t>(std::max<int64_t>(1, ctx.Remaining().value_or(kConnectTimeout).count()));
  mongoc_uri_set_option_as_int32(probeUri.get(), MONGOC_URI_SERVERSELECTIONTIMEOUTMS, left);
  mongoc_uri_set_option_as_bool(probeUri.get(), MONGOC_URI_SERVERSELECTIONTRYONCE, false);
  int32_t connectMs = mongoc_uri_get_option_as_int32(probeUri.get(), MONGOC_URI_CONNECTTIMEOUTMS, left);
  mongoc_uri_set_option_as_int32(probeUri.get(), MONGOC_URI_CONNECTTIMEOUTMS, std::min(connectMs, left));
  bson_error_t error{};
  ClientPtr probe(mongoc_client_new_from_uri_with_error(probeUri.get(), &error));
  if (!probe) return storeError(error);
  mongoc_client_set_error_api(probe.get(), MONGOC_ERROR_API_VERSION_2);
  Bson ping;
  BSON_APPEND_INT32(ping.get(), "ping", 1);
  Bson reply;
  if (!mongoc_client_command_simple(probe.get(), "admin", ping.get(), nullptr, reply.out(), &error)) {
    return storeError(error, reply.get());
  }
  if (Error err = ctx.Err()) return err;
  return {};
}

}  // namespace

std::string RedactSecret(std::string text, const std::string& url) {
  std::string secret = passwordOf(url);
  if (secret.empty()) return text;
  for (auto pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos)) {
    text.replace(pos, secret.size(), "xxxxx");
  }
  return text;
}

std::shared_ptr<Manager> NewManager(std::string url) {
  return std::make_shared<Manager>(std::move(url));
}

Error Manager::Connect() {
  InitDriver();
  auto redacted = [this](Error err) {
    return Error(err.kind(), RedactSecret(err.message(), url_), err.code(), err.codeName(),
                 err.labels());
  };
  bson_error_t error{};
  UriPtr uri(mongoc_uri_new_with_error(url_.c_str(), &error));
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
  auto pool = std::make_shared<ClientPool>(raw, observer_);
  mongoc_client_pool_set_error_api(raw, MONGOC_ERROR_API_VERSION_2);
  if (Error err = pingWithin(uri.get(), ctx)) {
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

Handle Manager::Database(const Context& ctx) const {
  mongoc_client_t* borrowed =
      ctx.Session() != nullptr ? mongoc_client_session_get_client(ctx.Session()) : nullptr;
  Handle handle(borrowed != nullptr ? nullptr : client_, borrowed);
  handle.OpenDatabase(db_);
  return handle;
}

Handle::Handle(std::shared_ptr<ClientPool> pool, mongoc_client_t* borrowed)
    : pool_(std::move(pool)), client_(borrowed) {
  if (client_ == nullptr && pool_) client_ = mongoc_client_pool_pop(pool_->get());
}

Handle::Handle(Handle&& other) noexcept
    : pool_(std::move(other.pool_)),
      client_(std::exchange(other.client_, nullptr)),
      database_(std::exchange(other.database_, nullptr)),
      collection_(std::exchange(other.collection_, nullptr)) {}

Handle::~Handle() {
  if (collection_ != nullptr) mongoc_collection_destroy(collection_);
  if (database_ != nullptr) mongoc_database_destroy(database_);
  if (pool_ && client_ != nullptr) mongoc_client_pool_push(pool_->get(), client_);
}

void Handle::OpenDatabase(const std::string& name) {
  if (client_ != nullptr && database_ == nullptr) {
    database_ = mongoc_client_get_database(client_, name.c_str());
  }
}

void Handle::OpenCollection(const std::string& database, const std::string& collection) {
  if (client_ != nullptr && collection_ == nullptr) {
    collection_ = mongoc_client_get_collection(client_, database.c_str(), collection.c_str());
  }
}

}  // namespace orvik::mongos
