#include "common/mongos/internal/topology.hpp"

#include <algorithm>
#include <chrono>
#include <string_view>

#include "common/mongos/internal/call_bounds.hpp"
#include "common/mongos/internal/driver.hpp"
#include "common/mongos/internal/errors.hpp"
#include "common/mongos/internal/hand_over.hpp"

namespace orvik::mongos {

namespace {

using Clock = Context::Clock;

// The database and collection of the command this thread has under way, for the observer: the
// events of its end do not carry them, and a thread runs one command at a time.
struct StartedCommand {
  std::string database;
  std::string collection;
};
thread_local StartedCommand started;

// The collection a command names: the value of its first field ("find": "users"), or its
// "collection" field for getMore; empty for a command on none.
void collectionOf(const bson_t* command, std::string& into) {
  into.clear();
  bson_iter_t it;
  if (!bson_iter_init(&it, command) || !bson_iter_next(&it)) return;
  if (BSON_ITER_HOLDS_UTF8(&it)) {
    into = bson_iter_utf8(&it, nullptr);
  } else if (bson_iter_init_find(&it, command, "collection") && BSON_ITER_HOLDS_UTF8(&it)) {
    into = bson_iter_utf8(&it, nullptr);
  }
}

// An observer's failure must not unwind through the driver.
void tell(const CommandObserver& observer, const CommandEvent& event) noexcept {
  try {
    observer(event);
  } catch (...) {
  }
}

}  // namespace

TopologyWatch::TopologyWatch(const Settings& settings, Observer observer)
    : settings_(settings), observer_(std::move(observer)) {
  // Until the first check completes, no event has told of any member: the seeds are unchecked.
  for (const mongoc_host_list_t* host = mongoc_uri_get_hosts(settings.uri.get()); host != nullptr;
       host = host->next) {
    unchecked_.insert(host->host_and_port);
  }
}

ApmCallbacksPtr TopologyWatch::Callbacks() {
  ApmCallbacksPtr callbacks(mongoc_apm_callbacks_new());
  mongoc_apm_set_topology_changed_cb(callbacks.get(), topologyChanged);
  mongoc_apm_set_server_heartbeat_started_cb(callbacks.get(), heartbeatStarted);
  mongoc_apm_set_server_heartbeat_succeeded_cb(callbacks.get(), heartbeatSucceeded);
  mongoc_apm_set_server_heartbeat_failed_cb(callbacks.get(), heartbeatFailed);
  // Always: the bounded connections tell a command's bytes from those of their handshake by
  // them.
  mongoc_apm_set_command_started_cb(callbacks.get(), commandStarted);
  mongoc_apm_set_command_succeeded_cb(callbacks.get(), commandSucceeded);
  mongoc_apm_set_command_failed_cb(callbacks.get(), commandFailed);
  return callbacks;
}

void TopologyWatch::topologyChanged(const mongoc_apm_topology_changed_t* event) {
  auto* self = static_cast<TopologyWatch*>(mongoc_apm_topology_changed_get_context(event));
  const mongoc_topology_description_t* td = mongoc_apm_topology_changed_get_new_description(event);
  const bool readable = mongoc_topology_description_has_readable_server(td, self->settings_.readPrefs());
  const bool writable = mongoc_topology_description_has_writable_server(td);
  size_t count = 0;
  mongoc_server_description_t** servers = mongoc_topology_description_get_servers(td, &count);
  {
    std::lock_guard lock(self->mutex_);
    // The first events tell of no member yet: the seeds stay unchecked until one is checked.
    self->roles_.clear();
    for (size_t i = 0; i < count; ++i) {
      const std::string host = mongoc_server_description_host(servers[i])->host_and_port;
      const std::string_view type = mongoc_server_description_type(servers[i]);
      if (type == "Unknown") {
        self->unchecked_.insert(host);
      } else {
        self->unchecked_.erase(host);
        self->roles_[host] = type;
      }
    }
  }
  mongoc_server_descriptions_destroy_all(servers, count);
  self->Served(readable, writable);
}

void TopologyWatch::Served(bool readable, bool writable) {
  {
    std::lock_guard lock(mutex_);
    readable_ = readable;
    writable_ = writable;
  }
  changed_.notify_all();
}

void TopologyWatch::heartbeatStarted(const mongoc_apm_server_heartbeat_started_t*) {
  // A check runs on its monitor's thread: what the driver logs there until it fails is its cause.
  ForgetDriverError();
}

void TopologyWatch::heartbeatSucceeded(const mongoc_apm_server_heartbeat_succeeded_t* event) {
  auto* self = static_cast<TopologyWatch*>(mongoc_apm_server_heartbeat_succeeded_get_context(event));
  self->setReason(mongoc_apm_server_heartbeat_succeeded_get_host(event),
                  self->mismatch(mongoc_apm_server_heartbeat_succeeded_get_reply(event)));
}

void TopologyWatch::heartbeatFailed(const mongoc_apm_server_heartbeat_failed_t* event) {
  auto* self = static_cast<TopologyWatch*>(mongoc_apm_server_heartbeat_failed_get_context(event));
  bson_error_t error{};
  mongoc_apm_server_heartbeat_failed_get_error(event, &error);
  std::string reason = error.message[0] != '\0' ? error.message : "its check failed";
  // The driver tells some causes only in its log ("Cannot find certificate in '...'").
  if (std::string cause = TakeDriverError(); !cause.empty() && reason.find(cause) == std::string::npos) {
    reason += " (" + cause + ")";
  }
  // A server that requires TLS drops a plain hello without a word: the driver says only that it
  // could not read the reply.
  if (!self->settings_.tls && reason.find("Failed to read") != std::string::npos) {
    reason += " (the string does not ask for TLS: a server that requires it closes a plain connection)";
  }
  self->setReason(mongoc_apm_server_heartbeat_failed_get_host(event), std::move(reason));
}

void TopologyWatch::commandStarted(const mongoc_apm_command_started_t* event) {
  CommandScope::Started();
  auto* self = static_cast<TopologyWatch*>(mongoc_apm_command_started_get_context(event));
  if (!self->observer_) return;
  started.database = mongoc_apm_command_started_get_database_name(event);
  collectionOf(mongoc_apm_command_started_get_command(event), started.collection);
}

void TopologyWatch::commandSucceeded(const mongoc_apm_command_succeeded_t* event) {
  CommandScope::Ended();
  if (CallGate* gate = BoundedCall::CurrentGate()) gate->Replied(true);
  auto* self = static_cast<TopologyWatch*>(mongoc_apm_command_succeeded_get_context(event));
  if (!self->observer_) return;
  tell(self->observer_,
       {.name = mongoc_apm_command_succeeded_get_command_name(event),
        .database = started.database,
        .collection = started.collection,
        .duration = std::chrono::microseconds(mongoc_apm_command_succeeded_get_duration(event)),
        .ok = true,
        .member = mongoc_apm_command_succeeded_get_host(event)->host_and_port});
}

void TopologyWatch::commandFailed(const mongoc_apm_command_failed_t* event) {
  CommandScope::Ended();
  bson_error_t error{};
  mongoc_apm_command_failed_get_error(event, &error);
  // The store answered: the command's outcome is known, whatever a retry does next. A write
  // whose only failure is its write concern was applied.
  const bool answered = error.domain == MONGOC_ERROR_SERVER || error.domain == MONGOC_ERROR_WRITE_CONCERN;
  if (CallGate* gate = BoundedCall::CurrentGate(); gate != nullptr && answered) {
    gate->Replied(error.domain == MONGOC_ERROR_WRITE_CONCERN);
  }
  auto* self = static_cast<TopologyWatch*>(mongoc_apm_command_failed_get_context(event));
  if (!self->observer_) return;
  tell(self->observer_, {.name = mongoc_apm_command_failed_get_command_name(event),
                         .database = started.database,
                         .collection = started.collection,
                         .duration = std::chrono::microseconds(mongoc_apm_command_failed_get_duration(event)),
                         .ok = false,
                         .kind = storeError(error, mongoc_apm_command_failed_get_reply(event)).kind(),
                         .member = mongoc_apm_command_failed_get_host(event)->host_and_port});
}

void TopologyWatch::setReason(const mongoc_host_list_t* host, std::string reason) {
  std::lock_guard lock(mutex_);
  if (reason.empty()) {
    reasons_.erase(host->host_and_port);
  } else {
    reasons_[host->host_and_port] = std::move(reason);
  }
}

std::string TopologyWatch::mismatch(const bson_t* hello) const {
  if (settings_.setName.empty()) return {};
  const std::string found = ReplyText(hello, "setName");
  if (found == settings_.setName) return {};
  if (!found.empty())
    return "it is a member of replica set '" + found + "', not of '" + settings_.setName + "'";
  if (ReplyText(hello, "msg") == "isdbgrid")
    return "it is a router (mongos), not a member of replica set '" + settings_.setName + "'";
  return "it is a standalone server, not a member of replica set '" + settings_.setName + "'";
}

std::string TopologyWatch::members() const {
  std::string message;
  for (const auto& [host, reason] : reasons_) {
    // The driver's own reasons mostly name the member already.
    message +=
        reason.find(host) == std::string::npos ? " [" + host + ": " + reason + "]" : " [" + reason + "]";
  }
  for (const auto& [host, role] : roles_) {
    if (!reasons_.contains(host)) message += " [" + host + ": " + role + "]";
  }
  return message;
}

bool TopologyWatch::EveryCheckFailed() const {
  std::lock_guard lock(mutex_);
  if (!roles_.empty() || (reasons_.empty() && unchecked_.empty())) return false;
  for (const auto& host : unchecked_) {
    if (!reasons_.contains(host) && !settings_.tls) return false;
  }
  return true;
}

bool TopologyWatch::Known(const std::string& hostAndPort) const {
  std::lock_guard lock(mutex_);
  return roles_.contains(hostAndPort);
}

Error TopologyWatch::WaitForServer(const Context& ctx, bool primary) {
  if (Suitable(primary)) return {};
  const auto selectionEnd = Clock::now() + std::chrono::milliseconds(settings_.selectionTimeoutMs);
  std::unique_lock lock(mutex_);
  ++waiting_;
  struct Leave {
    std::atomic<int>& waiting;
    ~Leave() { --waiting; }
  } leave{waiting_};
  for (;;) {
    if (Suitable(primary)) return {};
    if (Error ended = ctx.Err()) {
      // A deadline that ran out tells why no member could serve: their failed checks, their
      // roles, or a check still under way (a host that does not answer at all, or one that
      // does not speak TLS to a string that asks for it).
      const bool deadlinePassed = ended.IsDeadlineExceeded();
      if (!deadlinePassed) return ended;
      std::string message = "No suitable servers found:" + members();
      bool unanswered = false;
      for (const auto& host : unchecked_) {
        if (!reasons_.contains(host)) {
          message += " [" + host + ": its check did not complete before the deadline]";
          unanswered = true;
        }
      }
      // A server without TLS takes a TLS hello for the start of a message and waits for the
      // rest: the check neither succeeds nor fails.
      if (unanswered && settings_.tls) {
        message +=
            " (the string asks for TLS: a server that does not serve it on this port leaves the handshake "
            "unanswered)";
      }
      if (reasons_.empty() && roles_.empty() && unchecked_.empty()) return ended;
      return Error(Error::Kind::DeadlineExceeded, std::move(message));
    }
    if (Clock::now() >= selectionEnd) {
      std::string message = "No suitable servers found: serverSelectionTimeoutMS (" +
                            std::to_string(settings_.selectionTimeoutMs) + " ms) expired";
      if (std::string why = members(); !why.empty()) message += ":" + why;
      return Error(Error::Kind::ServerSelection, std::move(message));
    }
    changed_.wait_until(lock, WaitEnd(ctx, selectionEnd));
  }
}

}  // namespace orvik::mongos
