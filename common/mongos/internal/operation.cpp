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

int64_t Int64Field(const bson_t* doc, const char* key) {
  bson_iter_t iter;
  if (bson_iter_init_find(&iter, doc, key) && BSON_ITER_HOLDS_NUMBER(&iter)) {
    return bson_iter_as_int64(&iter);
  }
  return 0;
}

Error Operation::Begin(bson_t* opts, bool serverTime) const {
  if (handle_.error()) return handle_.error();
  if (Error err = ctx_.Err()) return err;
  if (const TransactionSession* session = handle_.session()) {
    bson_error_t error{};
    if (!mongoc_client_session_append(session->get(), opts, &error)) return storeError(error);
  }
  if (auto left = ctx_.Remaining(); left && serverTime) {
    BSON_APPEND_INT64(opts, "maxTimeMS", std::max<int64_t>(1, left->count()));
  }
  return {};
}

Error Operation::Failed(const bson_error_t& error, const bson_t* reply) const {
  return FailedWithin(ctx_, error, reply);
}

Error Operation::Drain(mongoc_cursor_t* cursor, bool firstOnly, const DocFn& each) const {
  const bson_t* doc = nullptr;
  while (mongoc_cursor_next(cursor, &doc)) {
    if (Error err = each(DocRef{doc})) return err;
    if (firstOnly) return {};
    if (Error err = ctx_.Err()) return err;
  }
  bson_error_t error{};
  const bson_t* reply = nullptr;
  if (mongoc_cursor_error_document(cursor, &error, &reply)) return Failed(error, reply);
  return {};
}

}  // namespace orvik::mongos
