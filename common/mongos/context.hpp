// Call context: an optional deadline, cancellation, and the session a transaction runs in.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "common/mongos/error.hpp"

typedef struct _mongoc_client_session_t mongoc_client_session_t;

namespace orvik::mongos {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context without deadline or cancellation.
  static Context Background() { return Context{}; }

  // A child that ends at the earlier of the parent's deadline and now + timeout.
  Context WithTimeout(Clock::duration timeout) const;
  // A child that also ends when Cancel() is called on it (or on the parent).
  Context WithCancel() const;
  void Cancel() const;

  std::optional<Clock::time_point> Deadline() const { return deadline_; }
  // Time left before the deadline, if there is one (never negative).
  std::optional<std::chrono::milliseconds> Remaining() const;

  // "context deadline exceeded" or "context canceled" once the context has ended, else empty.
  Error Err() const;

  // The transaction session a collection operation joins, if any.
  mongoc_client_session_t* Session() const { return session_; }
  Context WithSession(mongoc_client_session_t* session) const;

 private:
  std::optional<Clock::time_point> deadline_;
  // Own flag last; the flags of every cancellable ancestor before it.
  std::vector<std::shared_ptr<std::atomic<bool>>> cancelFlags_;
  mongoc_client_session_t* session_ = nullptr;
};

}  // namespace orvik::mongos
