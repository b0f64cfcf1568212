#include <string>
#include <string_view>

#include "common/mongos/bson.hpp"
#include "common/mongos/internal/call_bounds.hpp"
#include "common/mongos/internal/errors.hpp"
#include "common/mongos/internal/hand_over.hpp"
#include "common/mongos/internal/operation.hpp"
#include "common/mongos/internal/session.hpp"
#include "common/mongos/internal/workers.hpp"
#include "common/mongos/manager.hpp"

namespace orvik::mongos {

namespace {

constexpr const char* kTransient = "TransientTransactionError";
constexpr const char* kUnknownCommit = "UnknownTransactionCommitResult";

// The same error as a refusal of transactions by the deployment.
Error noTransactions(const Error& err) {
  return Error(Error::Kind::NoTransactions, err.message(), err.code(), err.codeName(), err.labels());
}

// A deployment without transactions refuses them in one of these shapes: the driver finds no
// session support (a store without sessions) or too old a server, or a standalone server
// refuses the transaction's first command with IllegalOperation (20), or a store without the
// transaction commands answers CommandNotFound (59) for one of them, or a store that does not
// know the transaction fields (FerretDB) refuses the first command's "startTransaction" with
// FailedToParse (9).
Error asNoTransactions(Error err) {
  constexpr int32_t kFailedToParse = 9;
  constexpr int32_t kIllegalOperation = 20;
  constexpr int32_t kCommandNotFound = 59;
  const std::string& text = err.message();
  const bool refused =
      err.IsCommandError() &&
      ((err.code() == kIllegalOperation && text.find("Transaction numbers") != std::string::npos) ||
       (err.code() == kCommandNotFound && text.find("Transaction") != std::string::npos) ||
       (err.code() == kFailedToParse &&
        text.find("unknown field \"startTransaction\"") != std::string::npos));
  return refused ? noTransactions(err) : err;
}

// Runs `fn` on the context's session within the context (RunWithin), on its turn on the
// session's client. `handOver` tells how it ended, for the error of a commit.
Error onSession(const Context& sctx, std::function<bool(mongoc_client_session_t*, Outcome&)> fn, Outcome& out,
                HandOver* handOver = nullptr) {
  std::shared_ptr<const TransactionSession> session = sctx.Session();
  auto [turn, err] = session->Turn(sctx);
  if (err) return err;
  auto shared = std::make_shared<Outcome>();
  HandOver ended = RunWithin(sctx, [session, turn = std::move(turn), shared, fn = std::move(fn)] {
    shared->ok = fn(session->get(), *shared);
  });
  if (!ended.left) out = std::move(*shared);
  Error left = ended.left;
  if (handOver != nullptr) *handOver = std::move(ended);
  return left;
}

// Commits the session's transaction, again while the store cannot tell whether it committed. A
// commit that the context's end cut after it was sent may have been applied, whichever attempt
// the end met.
Error commitWithRetry(const Context& sctx) {
  HandOver last;
  for (;;) {
    if (Error err = sctx.Err()) return CallError(last, true, err);
    Outcome out;
    if (Error err = onSession(
            sctx,
            [](mongoc_client_session_t* session, Outcome& o) {
              return mongoc_client_session_commit_transaction(session, o.reply.out(), &o.error);
            },
            out, &last)) {
      return CallError(last, true, err);
    }
    if (out.ok) return {};
    Error err = storeError(out.error, out.reply.get());
    if (!err.IsCommandError() || !err.HasLabel(kUnknownCommit))
      return CallError(last, true, FailedWithin(sctx, out.error, out.reply.get()));
    // The store could not tell whether it committed: from here on, so cannot the caller.
    last.unresolved = true;
  }
}

// Runs attempts while they fail with a transient command error.
Error runTransactionWithRetry(const Context& sctx, const std::function<Error(const Context&)>& attempt) {
  for (;;) {
    // The loops have no bound of their own; a caller bounds them with the context.
    if (Error err = sctx.Err()) return err;
    Error err = attempt(sctx);
    if (!err) return {};
    if (!err.IsCommandError() || !err.HasLabel(kTransient)) return err;
  }
}

}  // namespace

Error Manager::Transaction(const Context& ctx, const std::function<Error(const Context&)>& unit) {
  // The session runs on a client of this deployment within the context's bounds; a session
  // of another deployment that the context may carry is not this transaction's.
  // Starting the session, each attempt's start, commit and abort wait on the store too.
  BoundedCall bound(ctx);
  const std::shared_ptr<ClientPool> pool = client_.load();
  struct Start {
    Handle handle;
    SessionOptsPtr opts{mongoc_session_opts_new()};
    SessionPtr session{};
    bson_error_t error{};
    bool standalone = false;  // the server that takes writes is of no replica set and no mongos
  };
  auto start = std::make_shared<Start>(Start{Lease(ctx.WithSession(nullptr), true)});
  if (start->handle.error()) return start->handle.error();
  mongoc_session_opts_set_causal_consistency(start->opts.get(), true);
  // Starting a session may select a server, to learn whether the deployment has sessions. The
  // server that takes writes is selected too: a standalone one runs no transaction, and one
  // that accepts the transaction's fields all the same (FerretDB) would apply the unit's writes
  // at once, outside any transaction, so the unit must not start there.
  if (Error err = RunWithin(ctx, [start] {
                    start->session.reset(mongoc_client_start_session(start->handle.client(),
                                                                     start->opts.get(), &start->error));
                    if (!start->session) return;
                    ServerDescriptionPtr writable(
                        mongoc_client_select_server(start->handle.client(), true, nullptr, &start->error));
                    if (!writable) {
                      start->session.reset();
                      return;
                    }
                    start->standalone =
                        std::string_view(mongoc_server_description_type(writable.get())) == "Standalone";
                  }).left) {
    return err;
  }
  if (!start->session) {
    const bson_error_t& error = start->error;
    const bool noSessions =
        error.domain == MONGOC_ERROR_CLIENT && error.code == MONGOC_ERROR_CLIENT_SESSION_FAILURE;
    return noSessions ? noTransactions(storeError(error)) : FailedWithin(ctx, error);
  }
  if (start->standalone) {
    // MongoDB's own refusal on such a server, before anything of the unit was sent.
    constexpr int32_t kIllegalOperation = 20;
    return Error(Error::Kind::NoTransactions,
                 "Transaction numbers are only allowed on a replica set member or mongos", kIllegalOperation,
                 "IllegalOperation");
  }
  auto session = std::make_shared<const TransactionSession>(std::move(start->handle),
                                                            std::move(start->session), pool.get());
  start.reset();

  auto attempt = [&unit](const Context& c) -> Error {
    Outcome started;
    // Starting a transaction selects a server that takes writes, to learn whether it runs them.
    if (Error err = onSession(
            c,
            [](mongoc_client_session_t* s, Outcome& o) {
              return mongoc_client_session_start_transaction(s, nullptr, &o.error);
            },
            started)) {
      return err;
    }
    if (!started.ok) {
      const bson_error_t& error = started.error;
      const bool unsupported =
          error.domain == MONGOC_ERROR_TRANSACTION &&
          std::string_view(error.message).find("not supported") != std::string_view::npos;
      return unsupported ? noTransactions(storeError(error)) : FailedWithin(c, error);
    }
    if (Error err = unit(c)) {
      Outcome aborted;
      // The unit's error is what the caller needs; a failed abort, or one the context no longer
      // leaves time for, leaves the transaction to the server's own time-out.
      (void)onSession(
          c,
          [](mongoc_client_session_t* s, Outcome& o) {
            return mongoc_client_session_abort_transaction(s, &o.error);
          },
          aborted);
      return err;
    }
    return commitWithRetry(c);
  };
  Error err = asNoTransactions(runTransactionWithRetry(ctx.WithSession(session), attempt));
  if (ctx.Err()) {
    // A call the caller left may still run on the session, or its transaction may still be open:
    // it ends on a worker, within the same bounds, once that call is done. A process that has
    // begun to end refuses the worker: the session then ends here, within the same bounds.
    (void)RunAside([session = std::move(session), ctx]() mutable {
      BoundedCall bounds(ctx);
      (void)session->Turn(Context::Background());
      session.reset();
    });
  }
  return err;
}

}  // namespace orvik::mongos
