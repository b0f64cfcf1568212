#include <string>
#include <string_view>

#include "common/mongos/bson.hpp"
#include "common/mongos/internal/call_bounds.hpp"
#include "common/mongos/internal/errors.hpp"
#include "common/mongos/internal/session.hpp"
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
// transaction commands answers CommandNotFound (59) for one of them.
Error asNoTransactions(Error err) {
  constexpr int32_t kIllegalOperation = 20;
  constexpr int32_t kCommandNotFound = 59;
  const std::string& text = err.message();
  const bool refused =
      err.IsCommandError() &&
      ((err.code() == kIllegalOperation && text.find("Transaction numbers") != std::string::npos) ||
       (err.code() == kCommandNotFound && text.find("Transaction") != std::string::npos));
  return refused ? noTransactions(err) : err;
}

// Commits the session's transaction, again while the store cannot tell whether it committed.
Error commitWithRetry(const Context& sctx) {
  for (;;) {
    if (Error err = sctx.Err()) return err;
    bson_error_t error{};
    Bson reply;
    if (mongoc_client_session_commit_transaction(sctx.Session()->get(), reply.out(), &error)) return {};
    Error err = storeError(error, reply.get());
    if (!err.IsCommandError() || !err.HasLabel(kUnknownCommit)) return err;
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
  Handle handle = Lease(ctx.WithSession(nullptr));
  if (handle.error()) return handle.error();
  SessionOptsPtr opts(mongoc_session_opts_new());
  mongoc_session_opts_set_causal_consistency(opts.get(), true);
  bson_error_t error{};
  SessionPtr session(mongoc_client_start_session(handle.client(), opts.get(), &error));
  if (!session) {
    const bool noSessions =
        error.domain == MONGOC_ERROR_CLIENT && error.code == MONGOC_ERROR_CLIENT_SESSION_FAILURE;
    return noSessions ? noTransactions(storeError(error)) : storeError(error);
  }
  const Context sctx = ctx.WithSession(
      std::make_shared<const TransactionSession>(std::move(handle), std::move(session), pool.get()));

  auto attempt = [&unit](const Context& c) -> Error {
    mongoc_client_session_t* session = c.Session()->get();
    bson_error_t startError{};
    if (!mongoc_client_session_start_transaction(session, nullptr, &startError)) {
      const bool unsupported =
          startError.domain == MONGOC_ERROR_TRANSACTION &&
          std::string_view(startError.message).find("not supported") != std::string_view::npos;
      return unsupported ? noTransactions(storeError(startError)) : storeError(startError);
    }
    if (Error err = unit(c)) {
      bson_error_t abortError{};
      // The unit's error is what the caller needs; a failed abort leaves the transaction to
      // the server's own time-out.
      (void)mongoc_client_session_abort_transaction(session, &abortError);
      return err;
    }
    return commitWithRetry(c);
  };
  return asNoTransactions(runTransactionWithRetry(sctx, attempt));
}

}  // namespace orvik::mongos
