#include "common/mongos/internal/settings.hpp"

namespace orvik::mongos {

namespace {

// The driver's defaults.
constexpr int32_t kDefaultSelectionTimeoutMs = 30000;
constexpr int32_t kDefaultMaxPoolSize = 100;

// An integer option as the string states it: the driver's own getter reads 0 as "not stated",
// and its pool turns a maxPoolSize below 1 into 1 and waits forever for a negative
// waitQueueTimeoutMS.
std::optional<int32_t> statedInt32(const mongoc_uri_t* uri, const char* option) {
  bson_iter_t iter;
  const bson_t* options = mongoc_uri_get_options(uri);
  if (options == nullptr || !bson_iter_init_find_case(&iter, options, option) ||
      !BSON_ITER_HOLDS_INT32(&iter)) {
    return std::nullopt;
  }
  return bson_iter_int32(&iter);
}

std::string text(const char* value) { return value != nullptr ? value : ""; }

}  // namespace

std::shared_ptr<const Settings> Settings::Read(UriPtr parsed) {
  auto settings = std::make_shared<Settings>();
  const mongoc_uri_t* uri = parsed.get();
  settings->database = text(mongoc_uri_get_database(uri));
  settings->setName = text(mongoc_uri_get_replica_set(uri));
  settings->selectionTimeoutMs =
      mongoc_uri_get_option_as_int32(uri, MONGOC_URI_SERVERSELECTIONTIMEOUTMS, kDefaultSelectionTimeoutMs);
  settings->connectTimeoutMs = mongoc_uri_get_option_as_int32(uri, MONGOC_URI_CONNECTTIMEOUTMS, 0);
  // The driver takes 0 as its default too.
  if (settings->connectTimeoutMs <= 0) settings->connectTimeoutMs = MONGOC_DEFAULT_CONNECTTIMEOUTMS;
  settings->waitQueueTimeoutMs = mongoc_uri_get_option_as_int32(uri, MONGOC_URI_WAITQUEUETIMEOUTMS, 0);
  settings->maxPoolSize = mongoc_uri_get_option_as_int32(uri, MONGOC_URI_MAXPOOLSIZE, kDefaultMaxPoolSize);
  settings->statedMaxPoolSize = statedInt32(uri, MONGOC_URI_MAXPOOLSIZE);
  settings->statedWaitQueueTimeoutMs = statedInt32(uri, MONGOC_URI_WAITQUEUETIMEOUTMS);
  settings->trims = mongoc_uri_get_option_as_int32(uri, MONGOC_URI_MINPOOLSIZE, 0) > 0;
  settings->tls = mongoc_uri_get_tls(uri);
  settings->uri = std::move(parsed);
  return settings;
}

}  // namespace orvik::mongos
