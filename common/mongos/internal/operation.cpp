#include "common/mongos/internal/operation.hpp"

#include "common/mongos/internal/session.hpp"

namespace orvik::mongos {

Error AppendOptionDoc(bson_t* opts, const char* key, const std::optional<D>& doc) {
  if (!doc) return {};
  bson_t child;
  bson_append_document_begin(opts, key, -1, &child);
  Error err = AppendDocument(&child, *doc);
  bson_append_document_end(opts, &child);
  return err;
}

Error AppendFindOptions(bson_t* opts, const FindOptions& o) {
  if (o.skip) BSON_APPEND_INT64(opts, "skip", *o.skip);
  if (o.limit) BSON_APPEND_INT64(opts, "limit", *o.limit);
  if (o.batchSize) BSON_APPEND_INT32(opts, "batchSize", *o.batchSize);
  if (Error err = AppendOptionDoc(opts, "sort", o.sort)) return err;
  return AppendOptionDoc(opts, "projection", o.projection);
}

int64_t Int64Field(const bson_t* doc, const char* key) {
  bson_iter_t iter;
  if (bson_iter_init_find(&iter, doc, key) && BSON_ITER_HOLDS_NUMBER(&iter)) {
    return bson_iter_as_int64(&iter);
  }
  return 0;
}

Error Operation::Begin(bson_t* opts, bool serverTime) const {
  if (handle_->error()) return handle_->error();
  if (Error err = ctx_.Err()) return err;
  if (const TransactionSession* session = handle_->session()) {
    bson_error_t error{};
    if (!mongoc_client_session_append(session->get(), opts, &error)) return storeError(error);
  }
  if (auto left = ctx_.Remaining(); left && serverTime) {
    BSON_APPEND_INT64(opts, "maxTimeMS", std::max<int64_t>(1, left->count()));
  }
  return {};
}

Result<std::shared_ptr<const void>> Operation::turn() const {
  // A transaction's operations share its client, one at a time: one that its caller left may
  // still be running. The turn ends when the call's state goes, whether or not it ran.
  if (const TransactionSession* session = handle_->session()) return session->Turn(ctx_);
  return {nullptr, Error{}};
}

Error Drain(const Context& ctx, mongoc_cursor_t* cursor, bool firstOnly, Lent<const DocFn> each,
            std::optional<std::chrono::milliseconds> batchTimeout) {
  CallGate* gate = BoundedCall::CurrentGate();
  const bson_t* doc = nullptr;
  // The bound of the cursor's last step: a fresh one for each, which a step that only hands out
  // a document already fetched never comes near.
  std::optional<Context> step;
  auto next = [&] {
    if (!batchTimeout) return mongoc_cursor_next(cursor, &doc);
    step = ctx.WithTimeout(*batchTimeout);
    BoundedCall bounded(*step, gate);
    return mongoc_cursor_next(cursor, &doc);
  };
  while (next()) {
    Error err;
    if (!each.Use([&](const DocFn& fn) { err = fn(DocRef{doc}); })) return ctx.Err();
    if (err) return err;
    if (firstOnly) return {};
    if (Error ended = ctx.Err()) return ended;
  }
  bson_error_t error{};
  const bson_t* reply = nullptr;
  if (mongoc_cursor_error_document(cursor, &error, &reply))
    return FailedWithin(step ? *step : ctx, error, reply);
  return {};
}

}  // namespace orvik::mongos
