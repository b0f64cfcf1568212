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
  child.cancelFlags_.push_back(std::make_shared<std::atomic<bool>>(false));
  return child;
}

void Context::Cancel() const {
  if (!cancelFlags_.empty()) cancelFlags_.back()->store(true);
}

std::optional<std::chrono::milliseconds> Context::Remaining() const {
  if (!deadline_) return std::nullopt;
  // Rounded up: a socket time-out of the time left then ends at the deadline, not a fraction
  // of a millisecond before it, when the context would not yet tell why the wait ended.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

Error Context::Err() const {
  for (const auto& flag : cancelFlags_) {
    if (flag->load()) return Error::Message("context canceled");
  }
  if (deadline_ && Clock::now() >= *deadline_) return Error::Message("context deadline exceeded");
  return {};
}

Context Context::WithSession(std::shared_ptr<const TransactionSession> session) const {
  Context child = *this;
  child.session_ = std::move(session);
  return child;
}

}  // namespace orvik::mongos
