#include "tool/orvik/entry.hpp"

#include "common/log/log.hpp"

namespace orvik {

model::InitFailure initMongoDB() {
  model::InitFailure failure = model::InitMongoDB();
  if (failure && !failure.indexStop) log::Error("InitMongoDB err", {log::E(failure.err)});
  return failure;
}

}  // namespace orvik
