// Internal: a connection string read once, for the pool, the topology watch and the transport.
#pragma once

#include <mongoc/mongoc.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/mongos/internal/owners.hpp"

namespace orvik::mongos {

// What the parts of a deployment's client take from its connection string, read once; the
// parsed string itself stays for the driver and the TLS options that point into it.
struct Settings {
  UriPtr uri;
  std::string database;  // the string's path; "" when it names none
  std::string setName;   // replicaSet; "" when it names none
  int32_t selectionTimeoutMs = 0;
  int32_t connectTimeoutMs = 0;
  int32_t waitQueueTimeoutMs = 0;  // 0: no limit
  int32_t maxPoolSize = 0;         // as the pool applies it
  std::optional<int32_t> statedMaxPoolSize;
  std::optional<int32_t> statedWaitQueueTimeoutMs;
  bool trims = false;  // minPoolSize above 0: the pool destroys clients it takes back
  bool tls = false;

  const mongoc_read_prefs_t* readPrefs() const { return mongoc_uri_get_read_prefs_t(uri.get()); }

  // The settings of the parsed string, which they keep.
  static std::shared_ptr<const Settings> Read(UriPtr uri);
};

}  // namespace orvik::mongos
