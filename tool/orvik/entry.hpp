// The entry's named steps, apart from main so that they can be called on their own.
#pragma once

#include "tool/orvik/model/init.hpp"

namespace orvik {

// The store set-up: calls InitMongoDB; a failure is logged as "InitMongoDB err" with the error
// as its only field and returned unchanged. An index stop is returned without that line: its
// message goes to standard error alone, and the run ends with status 2.
model::InitFailure initMongoDB();
// As initMongoDB, every wait of the set-up within the context.
model::InitFailure initMongoDB(const mongos::Context& ctx);
// As initMongoDB, timing the set-up's phases into `times`.
model::InitFailure initMongoDB(const mongos::Context& ctx, model::StartupTimes* times);

}  // namespace orvik
