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

// A driver part of the transaction's own, on its session.
using SessionPart = Error (*)(const Context& ctx, mongoc_client_session_t* session);

// Runs `part` on the context's session within the context (RunCall), on its turn on the
// session's client. `write`: a commit, whose outcome is unknown once it was sent and its caller
// left.
Error onSession(const Context& sctx, bool write, SessionPart part) {
  auto [turn, err] = sctx.Session()->Turn(sctx);
  if (err) return err;
  struct OnSession {
    std::shared_ptr<const TransactionSession> session;
    std::shared_ptr<const void> turn;
    SessionPart part;
  };
  OnSession call{sctx.Session(), std::move(turn), part};
  return RunCall<OnSession>(sctx, write, call,
                            [](const Context& c, OnSession& s) { return s.part(c, s.session->get()); });
}

// Commits the session's transaction, again while the store cannot tell whether it committed. A
// commit that the context's end cut after it was sent may have been applied, and so may one the
// end cut after an attempt the store could not tell about.
Error commitWithRetry(const Context& sctx) {
  bool mayHaveCommitted = false;
  for (;;) {
    Error err = sctx.Err();
    if (!err) {
      err = onSession(sctx, true, [](const Context& c, mongoc_client_session_t* session) {
        Bson reply;
        bson_error_t error{};
        if (mongoc_client_session_commit_transaction(session, reply.out(), &error)) return Error{};
        return FailedWithin(c, error, reply.get());
      });
    }
    if (!err) return {};
    if (mayHaveCommitted && err.IsContextEnded()) return err.WithUnknownOutcome();
    if (!err.IsCommandError() || !err.HasLabel(kUnknownCommit)) return err;
    // The store could not tell whether it committed: from here on, so cannot the caller.
    mayHaveCommitted = true;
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
    std::unique_ptr<Handle> handle;
    SessionPtr session{};
    bool standalone = false;  // the server that takes writes is of no replica set and no mongos
  };
  Start start{std::make_unique<Handle>(Lease(ctx.WithSession(nullptr), true))};
  if (start.handle->error()) return start.handle->error();
  // Starting a session may select a server, to learn whether the deployment has sessions. The
  // server that takes writes is selected too: a standalone one runs no transaction, and one
  // that accepts the transaction's fields all the same (FerretDB) would apply the unit's writes
  // at once, outside any transaction, so the unit must not start there.
  if (Error err = RunCall<Start>(ctx, false, start, [](const Context& c, Start& s) {
        SessionOptsPtr opts(mongoc_session_opts_new());
        mongoc_session_opts_set_causal_consistency(opts.get(), true);
        bson_error_t error{};
        s.session.reset(mongoc_client_start_session(s.handle->client(), opts.get(), &error));
        if (!s.session) {
          const bool noSessions =
              error.domain == MONGOC_ERROR_CLIENT && error.code == MONGOC_ERROR_CLIENT_SESSION_FAILURE;
          return noSessions ? noTransactions(storeError(error)) : FailedWithin(c, error);
        }
        ServerDescriptionPtr writable(mongoc_client_select_server(s.handle->client(), true, nullptr, &error));
        if (!writable) {
          s.session.reset();
          return FailedWithin(c, error);
        }
        s.standalone = std::string_view(mongoc_server_description_type(writable.get())) == "Standalone";
        return Error{};
      })) {
    return err;
  }
  if (start.standalone) {
    // MongoDB's own refusal on such a server, before anything of the unit was sent.
    constexpr int32_t kIllegalOperation = 20;
    return Error(Error::Kind::NoTransactions,
                 "Transaction numbers are only allowed on a replica set member or mongos", kIllegalOperation,
                 "IllegalOperation");
  }
  auto session = std::make_shared<const TransactionSession>(std::move(*start.handle),
                                                            std::move(start.session), pool.get());
  start = {};

  auto attempt = [&unit](const Context& c) -> Error {
    // Starting a transaction selects a server that takes writes, to learn whether it runs them.
    if (Error err = onSession(c, false, [](const Context& sc, mongoc_client_session_t* s) {
          bson_error_t error{};
          if (mongoc_client_session_start_transaction(s, nullptr, &error)) return Error{};
          const bool unsupported =
              error.domain == MONGOC_ERROR_TRANSACTION &&
              std::string_view(error.message).find("not supported") != std::string_view::npos;
          return unsupported ? noTransactions(storeError(error)) : FailedWithin(sc, error);
        })) {
      return err;
    }
    if (Error err = unit(c)) {
      // The unit's error is what the caller needs; a failed abort, or one the context no longer
      // leaves time for, leaves the transaction to the server's own time-out.
      (void)onSession(c, false, [](const Context&, mongoc_client_session_t* s) {
        bson_error_t error{};
        (void)mongoc_client_session_abort_transaction(s, &error);
        return Error{};
      });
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
