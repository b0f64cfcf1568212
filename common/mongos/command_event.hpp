// What command monitoring tells of one command a manager's client ran, for an application's
// metrics or traces.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "common/mongos/error.hpp"

namespace orvik::mongos {

// One command, as it ended. The texts are valid during the observer's call only.
struct CommandEvent {
  std::string_view name;                   // "find", "insert", "commitTransaction", ...
  std::string_view database;               // the database it ran on
  std::string_view collection;             // the collection it named; empty for one that names none (ping)
  std::chrono::microseconds duration{};    // from its first byte sent to its reply, as the driver measured
  bool ok = false;                         // the store answered with success
  Error::Kind kind = Error::Kind::Client;  // how it failed, when not ok: Command, Write, Client
  std::string_view member;                 // "host:port" of the member it went to
};

// Told of every command when it ends, on the thread that ran it: it must be quick and must not
// call the manager it observes.
using CommandObserver = std::function<void(const CommandEvent&)>;

}  // namespace orvik::mongos
