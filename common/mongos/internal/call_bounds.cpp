#include "common/mongos/internal/call_bounds.hpp"

#include <algorithm>
#include <climits>

namespace orvik::mongos {

namespace {
thread_local const Context* current = nullptr;
}  // namespace

BoundedCall::BoundedCall(const Context& ctx) : previous_(current) {
  current = ctx.Deadline() || ctx.Cancellable() ? &ctx : nullptr;
}

BoundedCall::~BoundedCall() { current = previous_; }

const Context* BoundedCall::Current() { return current; }

int32_t WaitWithin(const Context& ctx, int32_t driverTimeout) {
  if (ctx.Err()) return 0;
  int64_t wait = driverTimeout < 0 ? INT32_MAX : driverTimeout;
  if (auto left = ctx.Remaining()) wait = std::min<int64_t>(wait, std::max<int64_t>(1, left->count()));
  if (ctx.Cancellable()) wait = std::min<int64_t>(wait, kCancelSlice.count());
  return static_cast<int32_t>(wait);
}

}  // namespace orvik::mongos
