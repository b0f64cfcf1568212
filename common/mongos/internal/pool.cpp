#include "common/mongos/internal/pool.hpp"

#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "common/mongos/internal/call_bounds.hpp"
#include "common/mongos/internal/driver.hpp"
#include "common/mongos/internal/errors.hpp"
#include "common/mongos/internal/workers.hpp"

namespace orvik::mongos {

namespace {

using Clock = Context::Clock;

// How long the one who drops the last reference waits for the pool to close.
constexpr auto kCloseWait = std::chrono::seconds(1);

// Closes a pool on a thread of its own: stopping the driver's monitors joins their threads, and
// the monitor of a member that is down hard is stuck in its connect for up to
// connectTimeoutMS, which would hold DisConnect and the end of a process that long. The caller
// waits a moment, so that a healthy deployment's sessions end before it goes on. Once the
// process ends, a pool is left as it is: closing it would run the driver under exit handlers
// that tear it down. It stays reachable, since it is no leak.
void closeAside(ClientPool* pool) {
  if (ProcessEnded()) {
    static auto* keptAtExit = new std::vector<ClientPool*>;
    static std::mutex keptMutex;
    std::lock_guard lock(keptMutex);
    keptAtExit->push_back(pool);
    return;
  }
  const bool wait = pool->waitOnClose();
  auto closed = std::make_shared<std::promise<void>>();
  std::future<void> done = closed->get_future();
  std::thread([pool, closed] {
    {
      LayerWork closing;
      delete pool;
    }
    closed->set_value();
  }).detach();
  if (wait) done.wait_for(kCloseWait);
}

}  // namespace

ClientPool::ClientPool(std::shared_ptr<const Settings> settings, Observer observer, const PoolCalls& calls)
    : calls_(calls),
      settings_(std::move(settings)),
      topology_(*settings_, std::move(observer)),
      transport_(*settings_, topology_),
      pool_(nullptr, Destroy{&calls}),
      owner_(::getpid()),
      forkCount_(ForkCount()) {}

Result<std::shared_ptr<ClientPool>> ClientPool::Make(std::shared_ptr<const Settings> settings,
                                                     Observer observer, std::vector<std::string>& warnings,
                                                     const PoolCalls& calls) {
  const mongoc_uri_t* uri = settings->uri.get();
  // What the driver would take silently or report late.
  if (std::string unreadable = Transport::UnreadableFile(uri); !unreadable.empty()) {
    return {nullptr, Error::Message(std::move(unreadable))};
  }
  if (auto size = settings->statedMaxPoolSize; size && *size < 1) {
    return {nullptr, Error::Message("maxPoolSize must be 1 or more; the connection string says " +
                                    std::to_string(*size))};
  }
  if (auto wait = settings->statedWaitQueueTimeoutMs; wait && *wait < 0) {
    return {nullptr,
            Error::Message("waitQueueTimeoutMS must be 0 (wait as long as the call may) or more; the "
                           "connection string says " +
                           std::to_string(*wait))};
  }
  std::shared_ptr<ClientPool> pool(new ClientPool(std::move(settings), std::move(observer), calls),
                                   closeAside);
  bson_error_t error{};
  {
    DriverWarnings noted;
    pool->pool_.reset(calls.poolNew(uri, &error));
    warnings = noted.messages();
  }
  // A w that is no number and not "majority" names a write-concern mode the deployment itself
  // must define: only it can tell, at the first write. Said here, so that a typo is not silent.
  if (const mongoc_write_concern_t* wc = mongoc_uri_get_write_concern(uri)) {
    const char* tag = mongoc_write_concern_get_wtag(wc);
    if (tag != nullptr && std::string_view(tag) != "majority") {
      warnings.push_back("w=" + std::string(tag) +
                         " is no number and not majority: every write fails unless the deployment defines a "
                         "write-concern mode of that name (settings.getLastErrorModes)");
    }
  }
  if (!pool->pool_) return {nullptr, storeError(error)};
  calls.setErrorApi(pool->pool_.get(), MONGOC_ERROR_API_VERSION_2);
  calls.setApmCallbacks(pool->pool_.get(), pool->topology_.Callbacks().get(), &pool->topology_);
  for (auto& option : Transport::UnappliedOptions(uri)) {
    warnings.push_back(option +
                       " is applied to the monitoring connections only; application connections keep "
                       "the check");
  }
  // The first client taken starts the monitors, which then learn the deployment while the
  // caller goes on.
  calls.push(pool->pool_.get(), calls.pop(pool->pool_.get()));
  return {std::move(pool), Error{}};
}

ClientPool::~ClientPool() {
  if (ForkCount() != forkCount_) {
    // The parent's monitor threads do not exist here and its sockets are the parent's: ending
    // sessions or joining threads would write to the parent's connections or wait for ever.
    (void)pool_.release();
    return;
  }
  // Ending the pool's sessions is the one exchange left; a store that stopped answering holds
  // the caller no longer than this.
  const Context ctx = Context::Background().WithTimeout(std::chrono::seconds(5));
  BoundedCall bound(ctx);
  pool_.reset();
}

Error ClientPool::refused() const {
  if (ForkCount() != forkCount_) {
    return Error::Message("the store client was connected in process " + std::to_string(owner_) +
                          ", not in this one: after fork(), connect a new manager in the child");
  }
  return Error::Message("client is disconnected");
}

Result<mongoc_client_t*> ClientPool::take(const Context& ctx) {
  std::optional<Clock::time_point> queueEnd;
  const int32_t waitQueueTimeoutMs = settings_->waitQueueTimeoutMs;
  if (waitQueueTimeoutMs > 0) queueEnd = Clock::now() + std::chrono::milliseconds(waitQueueTimeoutMs);
  std::unique_lock lock(mutex_);
  for (;;) {
    if (closed_) return {nullptr, refused()};
    if (mongoc_client_t* client = calls_.tryPop(pool_.get())) {
      ++outstanding_;
      // Application connections only; the driver's monitors keep their own.
      if (settings_->trims || initiated_.insert(client).second) {
        calls_.setStreamInitiator(client, Transport::Initiate, &transport_);
      }
      return {client, Error{}};
    }
    if (Error err = ctx.Err()) return {nullptr, err};
    if (queueEnd && Clock::now() >= *queueEnd) {
      const int32_t size = settings_->maxPoolSize;
      return {nullptr, Error(Error::Kind::WaitQueueTimeout,
                             "Timed out waiting for a client: all " + std::to_string(size) +
                                 " clients of the pool (maxPoolSize) stayed in use for waitQueueTimeoutMS (" +
                                 std::to_string(waitQueueTimeoutMs) + " ms)")};
    }
    const auto end = WaitEnd(ctx, queueEnd);
    if (end == Clock::time_point::max()) {
      returned_.wait(lock);
    } else {
      returned_.wait_until(lock, end);
    }
  }
}

Result<mongoc_client_t*> ClientPool::Pop(const Context& ctx, bool primary) {
  if (ForkCount() != forkCount_) return {nullptr, refused()};
  if (Error err = ctx.Err()) return {nullptr, err};
  if ((ctx.Deadline() || ctx.Cancellable()) && !topology_.Suitable(primary)) {
    askForChecks(primary);
    if (Error err = topology_.WaitForServer(ctx, primary)) return {nullptr, err};
  }
  return take(ctx);
}

void ClientPool::askForChecks(bool primary) {
  if (probing_.exchange(true)) return;
  // A spare client, outside the count of clients in use that Close waits for: the probe holds
  // the pool itself, which stays open until it ends.
  mongoc_client_t* client = calls_.tryPop(pool_.get());
  if (client == nullptr) {
    // Every client is in use: the calls on them select servers, which asks for checks too.
    probing_ = false;
    return;
  }
  const bool asked = RunAside(
      [self = shared_from_this(), client, primary] {
        // One selection waits up to serverSelectionTimeoutMS; calls that still wait then have it
        // ask again.
        do {
          bson_error_t error{};
          ServerDescriptionPtr found(self->calls_.selectServer(
              client, primary, primary ? nullptr : self->settings_->readPrefs(), &error));
        } while (self->topology_.Waiting() > 0 && !self->topology_.Suitable(primary));
        self->calls_.push(self->pool_.get(), client);
        self->returned_.notify_all();
        self->probing_ = false;
      },
      /*unwaited=*/true);
  if (!asked) {
    calls_.push(pool_.get(), client);
    probing_ = false;
  }
}

void ClientPool::Push(mongoc_client_t* client) {
  calls_.push(pool_.get(), client);
  {
    std::lock_guard lock(mutex_);
    --outstanding_;
  }
  // All: a closing pool waits for the last client among the callers that wait for one.
  returned_.notify_all();
}

void ClientPool::Close(Clock::time_point until) {
  std::unique_lock lock(mutex_);
  closed_ = true;
  returned_.notify_all();
  returned_.wait_until(lock, until, [this] { return outstanding_ == 0; });
}

}  // namespace orvik::mongos
