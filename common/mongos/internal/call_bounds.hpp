// Internal: the context whose deadline and cancellation bound the driver's waits on this thread.
#pragma once

#include <chrono>
#include <cstdint>

#include "common/mongos/context.hpp"

namespace orvik::mongos {

// While it lives, every socket wait the driver makes on this thread (connecting, reading,
// writing, polling) ends when `ctx` ends. Scopes nest; the innermost one holds. A context with
// neither deadline nor cancellation leaves the driver's own time-outs alone.
class BoundedCall {
 public:
  explicit BoundedCall(const Context& ctx);
  BoundedCall(const BoundedCall&) = delete;
  BoundedCall& operator=(const BoundedCall&) = delete;
  ~BoundedCall();

  // The bounding context of this thread's current driver call, or null when it has none.
  static const Context* Current();

 private:
  const Context* previous_;
};

// How long a socket wait may last within `ctx`, given the driver's own time-out in
// milliseconds (negative: none, 0: do not block): at most the time left, and for a context that
// can be cancelled at most one slice, so that cancellation is seen. 0 once the context ended.
int32_t WaitWithin(const Context& ctx, int32_t driverTimeout);

// The slice a cancellable wait is cut into.
inline constexpr std::chrono::milliseconds kCancelSlice{25};

}  // namespace orvik::mongos
