// Call context: an optional deadline, cancellation, and the session a transaction runs in.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "common/mongos/error.hpp"

namespace orvik::mongos {

// The session of a running transaction, with the client it runs on (store layer internal).
class TransactionSession;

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
  // True when Cancel can end this context (its own or an ancestor's).
  bool Cancellable() const { return !cancelFlags_.empty(); }

  std::optional<Clock::time_point> Deadline() const { return deadline_; }
  // Time left before the deadline, if there is one (never negative).
  std::optional<std::chrono::milliseconds> Remaining() const;

  // "context deadline exceeded" or "context canceled" once the context has ended, else empty.
  Error Err() const;

  // The transaction session that operations on the session's own deployment join, if any.
  // The context shares its ownership, so a copy kept after the transaction never dangles.
  const std::shared_ptr<const TransactionSession>& Session() const { return session_; }
  Context WithSession(std::shared_ptr<const TransactionSession> session) const;

 private:
  std::optional<Clock::time_point> deadline_;
  // Own flag last; the flags of every cancellable ancestor before it.
  std::vector<std::shared_ptr<std::atomic<bool>>> cancelFlags_;
  std::shared_ptr<const TransactionSession> session_;
};

}  // namespace orvik::mongos
