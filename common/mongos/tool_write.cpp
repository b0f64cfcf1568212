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

// A write of one document or filter: what it sends and the store's reply.
struct Write {
  Bson doc;
  Bson opts;
  Bson reply{};
  bool many = false;
};

}  // namespace

Result<Value> MongoTool::insertDoc(const Context& ctx, Bson doc) const {
  Operation op(ctx, collection(ctx, true), Serves::Writes);
  auto [withIdDoc, id] = withId(std::move(doc));
  Write write{.doc = std::move(withIdDoc), .opts = Bson()};
  if (Error err = op.Begin(write.opts.get())) return {Value(), err};
  Error err = op.Run<Write>(write, [](const Driver& d, Write& w) {
    bson_error_t error{};
    if (mongoc_collection_insert_one(d.collection(), w.doc.get(), w.opts.get(), w.reply.out(), &error))
      return Error{};
    return d.Failed(error, w.reply.get());
  });
  if (err) return {Value(), err};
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

// An ordered insert: its documents, the caller's moved here for the call, and what it stored.
struct Insert {
  Bson opts;
  std::vector<Bson> documents;
  std::size_t count = 0;  // the documents to send, the first of `documents`
  int64_t acknowledged = 0;
};

// Sends the batch in commands the driver sends whole; the first failure ends it.
Error insertBatch(const Driver& d, Insert& call) {
  bson_error_t error{};
  WriteLimits limits;
  if (!writeLimits(d.handle, limits, error)) return d.Failed(error);
// bson_t carries an alignment attribute that a template argument drops; only the pointer
// values are stored here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
  std::vector<const bson_t*> pointers;
#pragma GCC diagnostic pop
  pointers.reserve(call.count);
  for (const Bson& doc : std::span(call.documents).first(call.count)) pointers.push_back(doc.get());
  // The driver splits a batch over the server's limits into several commands and sends them
  // all even after a write error in the first. The batch is split here instead, into commands
  // the driver sends whole, and the first failure ends it as an ordered insert must.
  Bson reply;
  std::size_t start = 0;
  while (start < pointers.size()) {
    std::size_t end = start;
    int64_t bytes = 0;
    while (end < pointers.size() && static_cast<int64_t>(end - start) < limits.documents &&
           (end == start || bytes + pointers[end]->len <= limits.bytes)) {
      bytes += pointers[end]->len;
      ++end;
    }
    if (!mongoc_collection_insert_many(d.collection(), pointers.data() + start, end - start, call.opts.get(),
                                       reply.out(), &error)) {
      call.acknowledged += storedBeforeError(reply.get());
      return d.Failed(error, reply.get());
    }
    // An acknowledged reply counts what was stored. (An unacknowledged write concern brings no
    // count.)
    bson_iter_t count;
    const bool counted =
        bson_iter_init_find(&count, reply.get(), "insertedCount") && BSON_ITER_HOLDS_NUMBER(&count);
    call.acknowledged += counted ? bson_iter_as_int64(&count) : static_cast<int64_t>(end - start);
    // Fewer than sent, with no write error named, is a failure all the same.
    if (counted && bson_iter_as_int64(&count) < static_cast<int64_t>(end - start)) {
      return Error(
          Error::Kind::Write,
          fmt::format("the store acknowledged {} of the {} documents of an ordered insert, naming no "
                      "write error",
                      bson_iter_as_int64(&count), end - start));
    }
    start = end;
  }
  return {};
}

}  // namespace

Result<std::vector<Value>> MongoTool::insertDocs(const Context& ctx, std::vector<Bson>& docs,
                                                 std::size_t count, bool withIds, int64_t* stored,
                                                 bool typed) const {
  int64_t none = 0;
  int64_t& acknowledged = stored != nullptr ? *stored : none;
  acknowledged = 0;
  // The driver aborts the process on an empty batch instead of answering with an error.
  if (count == 0) return {{}, Error::Message("must provide at least one element in input slice")};
  Operation op(ctx, collection(ctx, true), Serves::Writes);
  Insert insert{.opts = Bson(), .documents = {}, .count = count};
  BSON_APPEND_BOOL(insert.opts.get(), "ordered", true);
  if (typed) BSON_APPEND_BOOL(insert.opts.get(), "validate", false);
  if (Error err = op.Begin(insert.opts.get())) return {{}, err};
  std::vector<Value> ids;
  if (withIds) ids.reserve(count);
  for (Bson& doc : std::span(docs).first(count)) {
    if (withIds) {
      auto [stamped, id] = withId(std::move(doc));
      doc = std::move(stamped);
      ids.push_back(std::move(id));
    }
  }
  // The call owns the documents while it runs; they come back to the caller's buffer with its
  // result, which keeps their memory from batch to batch.
  insert.documents = std::move(docs);
  Error err = op.Run<Insert>(insert, insertBatch);
  docs = std::move(insert.documents);
  acknowledged = insert.acknowledged;
  if (err) return {{}, err};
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

// A find-and-modify: its filter, its options and the store's reply.
struct FindAndModify {
  Bson filter;
  FindAndModifyOptsPtr opts{mongoc_find_and_modify_opts_new()};
  Bson reply{};
};

}  // namespace

Error MongoTool::findAndModify(const Context& ctx, const Bson& filter, const FindAndModifySpec& spec,
                               Bson* found) const {
  Operation op(ctx, collection(ctx, true), Serves::Writes);
  FindAndModify call{.filter = filter};
  mongoc_find_and_modify_opts_t* fam = call.opts.get();
  mongoc_find_and_modify_opts_set_flags(fam, static_cast<mongoc_find_and_modify_flags_t>(spec.flags));
  // The driver copies the update, sort, fields and extra options.
  if (spec.update != nullptr) mongoc_find_and_modify_opts_set_update(fam, spec.update->get());
  if (spec.sort) {
    Bson sort;
    if (Error err = AppendDocument(sort.get(), *spec.sort)) return err;
    mongoc_find_and_modify_opts_set_sort(fam, sort.get());
  }
  if (spec.projection) {
    Bson fields;
    if (Error err = AppendDocument(fields.get(), *spec.projection)) return err;
    mongoc_find_and_modify_opts_set_fields(fam, fields.get());
  }
  Bson extra;
  if (Error err = op.Begin(extra.get(), true)) return err;
  mongoc_find_and_modify_opts_append(fam, extra.get());
  Error err = op.Run<FindAndModify>(call, [](const Driver& d, FindAndModify& c) {
    bson_error_t error{};
    if (mongoc_collection_find_and_modify_with_opts(d.collection(), c.filter.get(), c.opts.get(),
                                                    c.reply.out(), &error)) {
      return Error{};
    }
    return d.Failed(error, c.reply.get());
  });
  if (err) return err;
  bson_iter_t iter;
  if (!bson_iter_init_find(&iter, call.reply.get(), "value") || !BSON_ITER_HOLDS_DOCUMENT(&iter)) {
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
  auto [f, encodeErr] = ToBson(filter);
  if (encodeErr) return {0, encodeErr};
  Write write{.doc = std::move(f), .opts = Bson(), .many = many};
  Operation op(ctx, collection(ctx, true), Serves::Writes);
  if (Error err = AppendOptionDoc(write.opts.get(), "collation", o.collation)) return {0, err};
  if (Error err = op.Begin(write.opts.get())) return {0, err};
  Error err = op.Run<Write>(write, [](const Driver& d, Write& w) {
    auto remove = w.many ? mongoc_collection_delete_many : mongoc_collection_delete_one;
    bson_error_t error{};
    if (remove(d.collection(), w.doc.get(), w.opts.get(), w.reply.out(), &error)) return Error{};
    return d.Failed(error, w.reply.get());
  });
  if (err) return {0, err};
  return {Int64Field(write.reply.get(), "deletedCount"), {}};
}

}  // namespace orvik::mongos
