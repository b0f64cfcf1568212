// Call context: an optional deadline, cancellation, and the session a transaction runs in.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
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
  // Ends this context and its children with "context canceled". `cause`, not 0, tells why (a
  // job may pass the signal that stopped it); the first Cancel's cause stays. Safe in a signal
  // handler. False when the context had been cancelled already.
  bool Cancel(int cause = 1) const;
  // The cause of the Cancel that ended this context, its own or an ancestor's; 0 while none has.
  int CancelCause() const;
  // A child that outlives a cancellation of this context (or of an ancestor) by `grace`: it then
  // ends with "context deadline exceeded", so that work that must finish after a stop (a write
  // in flight) still has an end. Its deadline is otherwise this context's.
  Context WithGraceAfterCancel(Clock::duration grace) const;
  // As above, ending with `why` (kind DeadlineExceeded) when the grace ran out, so that the
  // first line to report the end already says its cause.
  Context WithGraceAfterCancel(Clock::duration grace, std::string why) const;
  // True when something other than the deadline can end this context: a Cancel, or the start
  // of a grace.
  bool Cancellable() const { return !cancelFlags_.empty() || !graceFlags_.empty(); }

  // The deadline, counting that of a grace once it has begun.
  std::optional<Clock::time_point> Deadline() const;
  // Time left before the deadline, if there is one (never negative).
  std::optional<std::chrono::milliseconds> Remaining() const;

  // "context deadline exceeded" (kind DeadlineExceeded) or "context canceled" (kind Cancelled)
  // once the context has ended, else empty.
  Error Err() const;

  // The transaction session that operations on the session's own deployment join, if any.
  // The context shares its ownership, so a copy kept after the transaction never dangles.
  const std::shared_ptr<const TransactionSession>& Session() const { return session_; }
  Context WithSession(std::shared_ptr<const TransactionSession> session) const;

 private:
  // A cancellation: its cause (0 while none) and when it came, in the clock's ticks.
  struct Flag {
    std::atomic<int> cause{0};
    std::atomic<Clock::rep> at{0};
  };
  std::optional<Clock::time_point> deadline_;
  // Own flag last; the flags of every cancellable ancestor before it.
  std::vector<std::shared_ptr<Flag>> cancelFlags_;
  // The flags whose cancellation starts `grace_`, at whose end this context ends.
  std::vector<std::shared_ptr<Flag>> graceFlags_;
  Clock::duration grace_{};
  std::shared_ptr<const std::string> graceEnd_;  // the text of an end the grace made
  std::shared_ptr<const TransactionSession> session_;
};

}  // namespace orvik::mongos
