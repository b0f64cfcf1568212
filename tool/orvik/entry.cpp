#include "tool/orvik/entry.hpp"

#include "common/log/log.hpp"

namespace orvik {

model::InitFailure initMongoDB() { return initMongoDB(mongos::Context::Background()); }

model::InitFailure initMongoDB(const mongos::Context& ctx) { return initMongoDB(ctx, nullptr); }

model::InitFailure initMongoDB(const mongos::Context& ctx, model::StartupTimes* times) {
  model::InitFailure failure = model::InitMongoDB(ctx, times);
  // A set-up that a stop ended is no failure: the stop is reported instead.
  const bool stopped = failure.err.IsCancelled() && ctx.Err().IsCancelled();
  if (failure && !failure.indexStop && !stopped) log::Error("InitMongoDB err", {log::E(failure.err)});
  return failure;
}

}  // namespace orvik
