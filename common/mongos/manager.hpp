// Store manager: one MongoDB deployment, its client pool and working database.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/mongos/command_event.hpp"
#include "common/mongos/context.hpp"
#include "common/mongos/error.hpp"
#include "common/mongos/redact.hpp"

namespace orvik::mongos {

class ClientPool;
// The client of one operation (common/mongos/internal/handle.hpp).
class Handle;

class Manager {
 public:
  explicit Manager(std::string url) : url_(std::move(url)) {}

  // Parses the connection string, starts the client and pings the deployment, all within
  // 5 seconds. Failures are logged ("db connect parse err", "[warn] connect mongo db err",
  // "[warn] ping mongo db err") and returned; the manager then stays unconnected. A
  // cancellation is returned (kind Cancelled), not logged: it is no failure of the store.
  Error Connect();
  // As Connect, ending also with the context (a cancelled start-up, an earlier deadline).
  Error Connect(const Context& ctx);
  // Closes the client; does nothing when unconnected. Calls that wait for a client then end
  // with "client is disconnected"; calls in flight get up to five seconds to finish, and the
  // client's connections close when the last of them returns.
  void DisConnect();

  // A handle on database `db` with a client for one operation within the context: the
  // session's client when the context's transaction runs on this deployment; else one from
  // the pool, with a server to serve it, waited for no longer than the context allows. Every
  // socket wait of the operation ends with the context. Check `error()` before use.
  // With `primary`, the server is one that takes writes. A manager whose string names no
  // database gives an error saying so, without contacting the store.
  Handle Database(const Context& ctx = Context::Background(), bool primary = false) const;
  // As Database, without opening the database.
  Handle Lease(const Context& ctx, bool primary = false) const;

  // Tells the observer of every command the manager's client runs, when it ends: its name,
  // database, collection, duration, outcome and member (command monitoring). Takes effect at the
  // next Connect; without one, commands cost nothing more.
  void SetCommandObserver(CommandObserver observer) { observer_ = std::move(observer); }
  // As above, told only each command's name.
  void SetCommandObserver(std::function<void(std::string_view command)> observer) {
    observer_ = [observer = std::move(observer)](const CommandEvent& event) { observer(event.name); };
  }

  // Runs the unit of work in a transaction, again while it fails transiently. A deployment that
  // runs no transactions gives an error of kind NoTransactions, whatever shape its refusal has.
  Error Transaction(const Context& ctx, const std::function<Error(const Context&)>& unit);

  bool Connected() const { return client_.load() != nullptr; }
  const std::string& db() const { return db_; }
  const std::string& url() const { return url_; }

 private:
  // Read by every call while DisConnect may clear it.
  std::atomic<std::shared_ptr<ClientPool>> client_;
  std::string url_;
  std::string db_;
  CommandObserver observer_;
};

// The database named by a connection string's path (empty when it names none), without
// connecting; an unparsable string gives the parser's error.
Result<std::string> DatabaseOf(const std::string& url);

// A new unconnected manager for the connection string.
std::shared_ptr<Manager> NewManager(std::string url);

// How many calls are still running that their callers left when their contexts ended (each
// finishes alone, refused every byte it would still send). A process may end at any moment with
// such calls left: at exit, before the driver's and OpenSSL's exit handlers run, the layer cuts
// their waits and waits for them up to a second; one that comes back later stops there.
int CallsLeftRunning();

// The statistics store's manager, set once at start-up.
extern std::shared_ptr<Manager> MgoManager;

}  // namespace orvik::mongos
