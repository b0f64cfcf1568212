#include "common/mongos/internal/driver.hpp"

#include <pthread.h>

#include <atomic>
#include <mutex>
#include <utility>

#include "common/mongos/internal/workers.hpp"

namespace orvik::mongos {

namespace {

thread_local std::vector<std::string>* captured = nullptr;
thread_local std::string lastError;
std::atomic<unsigned> forks{0};

// The driver's own printing stays off the standard streams. Its warnings while a connection
// string is read or a pool is made (an unknown option, a deprecated value) are kept for the
// caller to log; elsewhere the last one of each thread is kept, since it may name the cause of
// a failure that comes back without it (a monitor's TLS set-up).
void driverLog(mongoc_log_level_t level, const char*, const char* message, void*) {
  if (level > MONGOC_LOG_LEVEL_WARNING || message == nullptr) return;
  std::string text = message;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  if (captured == nullptr) {
    lastError = std::move(text);
  } else {
    captured->push_back(std::move(text));
  }
}

}  // namespace

DriverWarnings::DriverWarnings() : previous_(captured) { captured = &messages_; }

DriverWarnings::~DriverWarnings() { captured = previous_; }

void InitDriver() {
  static std::once_flag once;
  std::call_once(once, [] {
    mongoc_init();
    mongoc_log_set_handler(driverLog, nullptr);
    WatchProcessEnd();
    ::pthread_atfork(nullptr, nullptr, [] { forks.fetch_add(1, std::memory_order_relaxed); });
  });
}

std::string TakeDriverError() { return std::exchange(lastError, {}); }

void ForgetDriverError() { lastError.clear(); }

unsigned ForkCount() { return forks.load(std::memory_order_relaxed); }

}  // namespace orvik::mongos
