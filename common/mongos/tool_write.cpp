// The collection tool's inserts, deletes and find-and-delete.
#include "common/mongos/mongo_tool.hpp"

#include "common/mongos/internal/operation.hpp"

#include <span>

#include <fmt/format.h>

namespace orvik::mongos {

namespace {

// A copy of the document with a new ObjectId first when it has no _id, and its _id.
std::pair<Bson, Value> withId(Bson doc) {
  bson_iter_t iter;
  if (bson_iter_init_find(&iter, doc.get(), "_id")) {
    Value id = ReadValue(&iter);
    return {std::move(doc), std::move(id)};
  }
  ObjectId id = ObjectId::New();
  Bson out;
  bson_append_oid(out.get(), "_id", 3, &id.oid);
  bson_concat(out.get(), doc.get());
  return {std::move(out), Value(id)};
}

// What one insert command may carry on the selected server.
struct WriteLimits {
  int64_t documents = 100000;
  int64_t bytes = 48000000;
};

int64_t helloField(const bson_t* hello, const char* key, int64_t fallback) {
  int64_t value = Int64Field(hello, key);
  return value > 0 ? value : fallback;
}

// Selects a writable server as the insert will, on the call's own thread.
bool writeLimits(const Handle& h, WriteLimits& limits, bson_error_t& error) {
  ServerDescriptionPtr server(mongoc_client_select_server(h.client(), true, nullptr, &error));
  if (!server) return false;
  const bson_t* hello = mongoc_server_description_hello_response(server.get());
  limits.documents = helloField(hello, "maxWriteBatchSize", limits.documents);
  // Room for the command document itself (collection, session, write concern, cluster time).
  limits.bytes = helloField(hello, "maxMessageSizeBytes", limits.bytes) - 64 * 1024;
  return true;
}

// A write's options and outcome, shared with the call's worker.
struct WriteCall {
  Bson doc;
  Bson opts;
  Outcome out{};
};

}  // namespace

Result<Value> MongoTool::insertDoc(const Context& ctx, Bson doc) const {
  Operation op(ctx, collection(ctx, true), Serves::Writes);
  auto call = std::make_shared<WriteCall>();
  if (Error err = op.Begin(call->opts.get())) return {Value(), err};
  auto [withIdDoc, id] = withId(std::move(doc));
  call->doc = std::move(withIdDoc);
  Error ran = op.Run([call](const Handle& h) {
    call->out.ok = mongoc_collection_insert_one(h.collection(), call->doc.get(), call->opts.get(),
                                                call->out.reply.out(), &call->out.error);
  });
  if (ran) return {Value(), ran};
  if (!call->out.ok) return {Value(), op.Failed(call->out.error, call->out.reply.get())};
  return {std::move(id), {}};
}

namespace {

// What an ordered insert stored before it failed: the documents before its first write error.
// The error's index tells it; some stores count in `insertedCount` the documents they refused.
int64_t storedBeforeError(const bson_t* reply) {
  bson_iter_t iter, index;
  if (bson_iter_init(&iter, reply) && bson_iter_find_descendant(&iter, "writeErrors.0.index", &index) &&
      BSON_ITER_HOLDS_NUMBER(&index)) {
    return bson_iter_as_int64(&index);
  }
  return 0;
}

}  // namespace

namespace {

// An ordered insert's batch and outcome, shared with the call's worker.
struct InsertCall {
  Bson opts;
  std::vector<Bson> documents;  // the caller's, moved here while the call may outlive its caller
// bson_t carries an alignment attribute that a template argument drops; only the pointer
// values are stored here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
  std::vector<const bson_t*> pointers;
#pragma GCC diagnostic pop
  Outcome out{};
  int64_t acknowledged = 0;
  Error err{};  // a failure the driver did not report as one
};

// Sends the batch in commands the driver sends whole; the first failure ends it.
void insertBatch(const Handle& h, InsertCall& call) {
  WriteLimits limits;
  if (!writeLimits(h, limits, call.out.error)) return;
  // The driver splits a batch over the server's limits into several commands and sends them
  // all even after a write error in the first. The batch is split here instead, into commands
  // the driver sends whole, and the first failure ends it as an ordered insert must.
  auto& pointers = call.pointers;
  std::size_t start = 0;
  while (start < pointers.size()) {
    std::size_t end = start;
    int64_t bytes = 0;
    while (end < pointers.size() && static_cast<int64_t>(end - start) < limits.documents &&
           (end == start || bytes + pointers[end]->len <= limits.bytes)) {
      bytes += pointers[end]->len;
      ++end;
    }
    Bson& reply = call.out.reply;
    if (!mongoc_collection_insert_many(h.collection(), pointers.data() + start, end - start, call.opts.get(),
                                       reply.out(), &call.out.error)) {
      call.acknowledged += storedBeforeError(reply.get());
      return;
    }
    // An acknowledged reply counts what was stored. (An unacknowledged write concern brings no
    // count.)
    bson_iter_t count;
    const bool counted =
        bson_iter_init_find(&count, reply.get(), "insertedCount") && BSON_ITER_HOLDS_NUMBER(&count);
    call.acknowledged += counted ? bson_iter_as_int64(&count) : static_cast<int64_t>(end - start);
    // Fewer than sent, with no write error named, is a failure all the same.
    if (counted && bson_iter_as_int64(&count) < static_cast<int64_t>(end - start)) {
      call.err =
          Error(Error::Kind::Write,
                fmt::format("the store acknowledged {} of the {} documents of an ordered insert, naming no "
                            "write error",
                            bson_iter_as_int64(&count), end - start));
      return;
    }
    start = end;
  }
  call.out.ok = true;
}

}  // namespace

Result<std::vector<Value>> MongoTool::insertDocs(const Context& ctx, Bson* docs, std::size_t count,
                                                 bool withIds, int64_t* stored, bool typed) const {
  int64_t none = 0;
  int64_t& acknowledged = stored != nullptr ? *stored : none;
  acknowledged = 0;
  // The driver aborts the process on an empty batch instead of answering with an error.
  if (count == 0) return {{}, Error::Message("must provide at least one element in input slice")};
  Operation op(ctx, collection(ctx, true), Serves::Writes);
  auto call = std::make_shared<InsertCall>();
  BSON_APPEND_BOOL(call->opts.get(), "ordered", true);
  if (typed) BSON_APPEND_BOOL(call->opts.get(), "validate", false);
  if (Error err = op.Begin(call->opts.get())) return {{}, err};
  std::vector<Value> ids;
  if (withIds) ids.reserve(count);
  for (Bson& doc : std::span(docs, count)) {
    if (withIds) {
      auto [stamped, id] = withId(std::move(doc));
      doc = std::move(stamped);
      ids.push_back(std::move(id));
    }
  }
  // A call that may outlive its caller owns the documents until it has finished; they go back
  // to the caller's buffer then, which keeps their memory from batch to batch.
  if (op.Detached()) {
    call->documents.reserve(count);
    for (Bson& doc : std::span(docs, count)) call->documents.push_back(std::move(doc));
  }
  const std::span<Bson> sent = op.Detached() ? std::span(call->documents) : std::span(docs, count);
  call->pointers.reserve(count);
  for (const Bson& doc : sent) call->pointers.push_back(doc.get());
  Error ran = op.Run([call](const Handle& h) { insertBatch(h, *call); });
  if (ran) return {{}, ran};
  std::move(call->documents.begin(), call->documents.end(), docs);
  acknowledged = call->acknowledged;
  if (call->err) return {{}, call->err};
  if (!call->out.ok) return {{}, op.Failed(call->out.error, call->out.reply.get())};
  return {std::move(ids), {}};
}

Error MongoTool::findOneAndDeleteDoc(const Context& ctx, const Bson& filter, const FindOneAndDeleteOptions& o,
                                     Bson* found) const {
  return findAndModify(
      ctx, filter,
      FindAndModifySpec{.flags = MONGOC_FIND_AND_MODIFY_REMOVE, .sort = o.sort, .projection = o.projection},
      found);
}

namespace {

// A find-and-modify's options and outcome, shared with the call's worker.
struct FindAndModifyCall {
  Bson filter, update, sort, fields, extra;
  FindAndModifyOptsPtr opts{mongoc_find_and_modify_opts_new()};
  Outcome out{};
};

}  // namespace

Error MongoTool::findAndModify(const Context& ctx, const Bson& filter, const FindAndModifySpec& spec,
                               Bson* found) const {
  Operation op(ctx, collection(ctx, true), Serves::Writes);
  auto call = std::make_shared<FindAndModifyCall>();
  mongoc_find_and_modify_opts_t* fam = call->opts.get();
  mongoc_find_and_modify_opts_set_flags(fam, static_cast<mongoc_find_and_modify_flags_t>(spec.flags));
  // The driver copies the update, sort and fields; the filter is read by the call itself.
  if (spec.update != nullptr) mongoc_find_and_modify_opts_set_update(fam, spec.update->get());
  if (spec.sort) {
    if (Error err = AppendDocument(call->sort.get(), *spec.sort)) return err;
    mongoc_find_and_modify_opts_set_sort(fam, call->sort.get());
  }
  if (spec.projection) {
    if (Error err = AppendDocument(call->fields.get(), *spec.projection)) return err;
    mongoc_find_and_modify_opts_set_fields(fam, call->fields.get());
  }
  if (Error err = op.Begin(call->extra.get(), true)) return err;
  mongoc_find_and_modify_opts_append(fam, call->extra.get());
  call->filter = filter;
  Error ran = op.Run([call](const Handle& h) {
    call->out.ok = mongoc_collection_find_and_modify_with_opts(
        h.collection(), call->filter.get(), call->opts.get(), call->out.reply.out(), &call->out.error);
  });
  if (ran) return ran;
  if (!call->out.ok) return op.Failed(call->out.error, call->out.reply.get());
  bson_iter_t iter;
  if (!bson_iter_init_find(&iter, call->out.reply.get(), "value") || !BSON_ITER_HOLDS_DOCUMENT(&iter)) {
    return Error::NoDocuments();
  }
  uint32_t length = 0;
  const uint8_t* data = nullptr;
  bson_iter_document(&iter, &length, &data);
  if (found != nullptr) *found = Bson(data, length);
  return {};
}

Result<int64_t> MongoTool::deleteDocs(const Context& ctx, const M& filter, const DeleteOptions& o,
                                      bool many) const {
  auto call = std::make_shared<WriteCall>();
  auto [f, encodeErr] = ToBson(filter);
  if (encodeErr) return {0, encodeErr};
  call->doc = std::move(f);
  Operation op(ctx, collection(ctx, true), Serves::Writes);
  if (Error err = AppendOptionDoc(call->opts.get(), "collation", o.collation)) return {0, err};
  if (Error err = op.Begin(call->opts.get())) return {0, err};
  Error ran = op.Run([call, many](const Handle& h) {
    auto remove = many ? mongoc_collection_delete_many : mongoc_collection_delete_one;
    call->out.ok =
        remove(h.collection(), call->doc.get(), call->opts.get(), call->out.reply.out(), &call->out.error);
  });
  if (ran) return {0, ran};
  if (!call->out.ok) return {0, op.Failed(call->out.error, call->out.reply.get())};
  return {Int64Field(call->out.reply.get(), "deletedCount"), {}};
}

}  // namespace orvik::mongos
