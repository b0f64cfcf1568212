#include "common/mongos/context.hpp"

#include <algorithm>

namespace orvik::mongos {

Context Context::WithTimeout(Clock::duration timeout) const {
  Context child = *this;
  auto deadline = Clock::now() + timeout;
  child.deadline_ = deadline_ ? std::min(*deadline_, deadline) : deadline;
  return child;
}

Context Context::WithCancel() const {
  Context child = *this;
  child.cancelFlags_.push_back(std::make_shared<Flag>());
  return child;
}

bool Context::Cancel(int cause) const {
  if (cancelFlags_.empty()) return false;
  Flag& flag = *cancelFlags_.back();
  int none = 0;
  if (!flag.cause.compare_exchange_strong(none, cause == 0 ? 1 : cause)) return false;
  flag.at.store(Clock::now().time_since_epoch().count());
  return true;
}

int Context::CancelCause() const {
  for (const auto& flag : cancelFlags_) {
    if (int cause = flag->cause.load()) return cause;
  }
  return 0;
}

Context Context::WithGraceAfterCancel(Clock::duration grace) const {
  Context child = *this;
  child.graceFlags_.insert(child.graceFlags_.end(), cancelFlags_.begin(), cancelFlags_.end());
  child.cancelFlags_.clear();
  child.grace_ = grace;
  return child;
}

Context Context::WithGraceAfterCancel(Clock::duration grace, std::string why) const {
  Context child = WithGraceAfterCancel(grace);
  child.graceEnd_ = std::make_shared<const std::string>(std::move(why));
  return child;
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  std::optional<Clock::time_point> deadline = deadline_;
  for (const auto& flag : graceFlags_) {
    if (flag->cause.load() == 0) continue;
    // A cancellation whose time is not yet stored came just now.
    const Clock::rep at = flag->at.load();
    const auto end = (at != 0 ? Clock::time_point(Clock::duration(at)) : Clock::now()) + grace_;
    deadline = deadline ? std::min(*deadline, end) : end;
  }
  return deadline;
}

std::optional<std::chrono::milliseconds> Context::Remaining() const {
  const auto deadline = Deadline();
  if (!deadline) return std::nullopt;
  // Rounded up: a socket time-out of the time left then ends at the deadline, not a fraction
  // of a millisecond before it, when the context would not yet tell why the wait ended.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

Error Context::Err() const {
  for (const auto& flag : cancelFlags_) {
    if (flag->cause.load() != 0) return Error(Error::Kind::Cancelled, "context canceled");
  }
  if (const auto deadline = Deadline(); deadline && Clock::now() >= *deadline) {
    // The grace's own end, when the deadline it was given is not what passed.
    if (graceEnd_ && (!deadline_ || Clock::now() < *deadline_)) {
      return Error(Error::Kind::DeadlineExceeded, *graceEnd_);
    }
    return Error(Error::Kind::DeadlineExceeded, "context deadline exceeded");
  }
  return {};
}

Context Context::WithSession(std::shared_ptr<const TransactionSession> session) const {
  Context child = *this;
  child.session_ = std::move(session);
  return child;
}

}  // namespace orvik::mongos
