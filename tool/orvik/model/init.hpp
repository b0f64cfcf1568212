// Store set-up of the job: both stores connected, the user collection bound, the statistics
// schema initialised.
#pragma once

#include <string>

#include "common/mongos/error.hpp"

namespace orvik::model {

// The connection strings: ORVIK_USER_STORE_URL / ORVIK_STAT_STORE_URL, else the local store.
std::string userStoreUrl();
std::string statStoreUrl();

// Connects the user store, binds dbUser, connects the statistics store, runs InitIndex and
// prints "init". A connection failure is logged as "mgoDB connect err" and returned.
mongos::Error InitMongoDB();

// Binds dbUser over ManagerTolm and the collection "user".
void UserInit();

}  // namespace orvik::model
