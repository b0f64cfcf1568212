// Store set-up of the job: both stores connected, the user collection bound, the statistics
// schema initialised.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "common/mongos/context.hpp"
#include "common/mongos/error.hpp"

namespace orvik::model {

// The connection strings: ORVIK_USER_STORE_URL / ORVIK_STAT_STORE_URL, else the local store.
std::string userStoreUrl();
std::string statStoreUrl();

// How start-up failed. An index set-up failure stops the run: its error's text is then the
// package's stop message, for standard error, and the job ends with status 2.
struct [[nodiscard]] InitFailure {
  mongos::Error err;
  bool indexStop = false;
  explicit operator bool() const { return static_cast<bool>(err); }
};

// How long each phase of a start-up took, for the run's metrics: a phase appears once it began.
struct StartupTimes {
  using Duration = std::chrono::steady_clock::duration;
  std::optional<Duration> connect{};
  std::optional<Duration> indexes{};
};

// Connects the user store, binds dbUser, connects the statistics store, runs InitIndex and
// prints "init". A connection failure is logged as "mgoDB connect err" and returned; a failed
// index set-up is returned as an index stop, and "init" is not printed.
InitFailure InitMongoDB();
// As InitMongoDB, every wait within the context: a run's stop ends its start-up too.
InitFailure InitMongoDB(const mongos::Context& ctx);
// As InitMongoDB, timing its phases into `times`.
InitFailure InitMongoDB(const mongos::Context& ctx, StartupTimes* times);

// The first half of InitMongoDB: both stores connected (failures logged and returned alike),
// dbUser bound and MgoManager set; nothing is created and nothing printed.
InitFailure ConnectStores(const mongos::Context& ctx);

// The start-up of a read-only run: ConnectStores, then the registration log bound over
// MgoManager; nothing is created and nothing printed.
InitFailure InitVerify(const mongos::Context& ctx, StartupTimes* times = nullptr);

// Binds dbUser over ManagerTolm and the collection "user".
void UserInit();

}  // namespace orvik::model
