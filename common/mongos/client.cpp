/*
 * Runs the collection operations of MongoTool through libmongoc. Each one opens a collection
 * handle for its context, wraps it in an Operation, and lets Begin add to the options before the
 * driver is called. Cursor results go through Drain to a callback, and a failed driver command is
 * turned into an Error by Failed together with the server's reply. Caller options are encoded
 * before Begin, so a value that cannot be encoded ends the call before the command is sent.
 * Inserts add missing ids on this side, which is how they can report them.
 */
#include "common/mongos/client.hpp"

#include "common/mongos/operation.hpp"

namespace orvik::mongos {

namespace {

// Appends an optional option document; a value that cannot be encoded fails the operation
// instead of being left out of it.
Error appendDoc(bson_t* opts, const char* key, const std::optional<D>& doc) {
  // An unset option adds no key at all, whereas a set but empty document is still written as {}.
  if (!doc) return {};
  bson_t child;
  bson_append_document_begin(opts, key, -1, &child);
  Error err = AppendDocument(&child, *doc);
  // The child has to be closed before opts is used again, so this runs whether or not the append
  // failed.
  bson_append_document_end(opts, &child);
  return err;
}

int64_t int64Field(const bson_t* doc, const char* key) {
  bson_iter_t iter;
  // Servers may send the same number as int32, int64 or double, so all three are accepted and
  // converted. A missing or non-numeric field counts as 0.
  if (bson_iter_init_find(&iter, doc, key) && BSON_ITER_HOLDS_NUMBER(&iter)) {
    return bson_iter_as_int64(&iter);
  }
  return 0;
}

// A copy of the document with a new ObjectId first when it has no _id, and its _id.
std::pair<Bson, Value> withId(Bson doc) {
  bson_iter_t iter;
  if (bson_iter_init_find(&iter, doc.get(), "_id")) {
    // The id is read while doc still owns its bytes, because the iterator points into them; moving
    // doc first would leave it dangling. An existing _id of any kind is kept where it stands.
    Value id = ReadValue(&iter);
    return {std::move(doc), std::move(id)};
  }
  ObjectId id = ObjectId::New();
  // The fields cannot be inserted in front of existing ones, so a new document starts with the id
  // and the old fields are appended after it.
  Bson out;
  bson_append_oid(out.get(), "_id", 3, &id.oid);
  bson_concat(out.get(), doc.get());
  return {std::move(out), Value(id)};
}

// What one insert command may carry on the selected server.
struct WriteLimits {
  // Used when the server reports no positive value of its own. The byte figure is the whole
  // message size, before writeLimits takes off its reserve.
  int64_t documents = 100000;
  int64_t bytes = 48000000;
};

int64_t helloField(const bson_t* hello, const char* key, int64_t fallback) {
  int64_t value = int64Field(hello, key);
  // Zero and negative values fall back as well, so the document limit is at least 1 and a batch
  // can always take its first document.
  return value > 0 ? value : fallback;
}

Result<WriteLimits> writeLimits(const Operation& op) {
  bson_error_t error{};
  // Selects a server for writing, for which libmongoc requires the read preference to be null.
  // This may contact the deployment and so can fail like any other command.
  mongoc_server_description_t* server = mongoc_client_select_server(op.client(), true, nullptr, &error);
  if (server == nullptr) return {{}, op.Failed(error)};
  const bson_t* hello = mongoc_server_description_hello_response(server);
  WriteLimits limits;
  limits.documents = helloField(hello, "maxWriteBatchSize", limits.documents);
  // Room for the command document itself (collection, session, write concern, cluster time).
  limits.bytes = helloField(hello, "maxMessageSizeBytes", limits.bytes) - 64 * 1024;
  // The caller owns the description, and `hello` points into it, so it is destroyed only after
  // both limits have been read. With the fallback, the byte limit comes to 48000000 - 65536 =
  // 47934464.
  mongoc_server_description_destroy(server);
  return {limits, {}};
}

}  // namespace

// Opens a new handle on each call; the operation that receives it keeps it for its own length.
Handle MongoTool::collection(const Context& ctx) const {
  Handle handle = db_->Database(ctx);
  handle.OpenCollection(db_->db(), collName_);
  return handle;
}

Error MongoTool::findDocs(const Context& ctx, const Bson& filter, const FindOptions& o,
                          const DocFn& each) const {
  Operation op(ctx, collection(ctx));
  Bson opts;
  // Options the caller left unset are not written, so the server's defaults apply to them.
  if (o.skip) BSON_APPEND_INT64(opts.get(), "skip", *o.skip);
  if (o.limit) BSON_APPEND_INT64(opts.get(), "limit", *o.limit);
  if (o.batchSize) BSON_APPEND_INT32(opts.get(), "batchSize", *o.batchSize);
  if (Error err = appendDoc(opts.get(), "sort", o.sort)) return err;
  if (Error err = appendDoc(opts.get(), "projection", o.projection)) return err;
  if (Error err = op.Begin(opts.get(), true)) return err;
  // The driver returns a cursor even when the arguments are bad and keeps the error inside it, so
  // draining is what brings errors out. Being declared after op, the cursor is destroyed before
  // it.
  CursorPtr cursor(mongoc_collection_find_with_opts(op.collection(), filter.get(), opts.get(), nullptr));
  return op.Drain(cursor.get(), false, each);
}

// The returned flag says whether a document was copied into `found`, which is left untouched
// otherwise.
Result<bool> MongoTool::findOneDoc(const Context& ctx, const Bson& filter, const FindOneOptions& o,
                                   Bson* found) const {
  Operation op(ctx, collection(ctx));
  Bson opts;
  // With a limit of one and a single batch the server closes its cursor at once, and no later
  // command is needed to fetch more or to clean up.
  BSON_APPEND_INT64(opts.get(), "limit", 1);
  BSON_APPEND_BOOL(opts.get(), "singleBatch", true);
  if (o.skip) BSON_APPEND_INT64(opts.get(), "skip", *o.skip);
  if (Error err = appendDoc(opts.get(), "sort", o.sort)) return {false, err};
  if (Error err = appendDoc(opts.get(), "projection", o.projection)) return {false, err};
  if (Error err = op.Begin(opts.get(), true)) return {false, err};
  CursorPtr cursor(mongoc_collection_find_with_opts(op.collection(), filter.get(), opts.get(), nullptr));
  bool ok = false;
  // The document handed to the callback belongs to the cursor, so it is copied into `found` before
  // the cursor goes away.
  Error err = op.Drain(cursor.get(), true, [&](DocRef ref) {
    *found = Bson(ref.doc);
    ok = true;
    return Error{};
  });
  return {ok, err};
}

Error MongoTool::aggregateDocs(const Context& ctx, const std::vector<M>& pipeline,
                               const AggregateOptions& o, bool firstOnly, const DocFn& each) const {
  Bson stages;
  for (std::size_t i = 0; i < pipeline.size(); ++i) {
    // The stages are appended under their positions "0", "1" and so on, which is the layout of a
    // BSON array. That is what allows this document to be added as the pipeline array below.
    if (Error err = AppendValue(stages.get(), std::to_string(i), Value(pipeline[i]))) return err;
  }
  Bson command;
  BSON_APPEND_ARRAY(command.get(), "pipeline", stages.get());
  Operation op(ctx, collection(ctx));
  Bson opts;
  if (o.allowDiskUse) BSON_APPEND_BOOL(opts.get(), "allowDiskUse", *o.allowDiskUse);
  if (o.batchSize) BSON_APPEND_INT32(opts.get(), "batchSize", *o.batchSize);
  if (Error err = op.Begin(opts.get(), true)) return err;
  CursorPtr cursor(mongoc_collection_aggregate(op.collection(), MONGOC_QUERY_NONE, command.get(),
                                               opts.get(), nullptr));
  // The same path serves callers that want every result and those that want only the first;
  // firstOnly is passed on to Drain.
  return op.Drain(cursor.get(), firstOnly, each);
}

Result<int64_t> MongoTool::countDocs(const Context& ctx, const Bson& filter, const CountOptions& o) const {
  Operation op(ctx, collection(ctx));
  Bson opts;
  if (o.skip) BSON_APPEND_INT64(opts.get(), "skip", *o.skip);
  if (o.limit) BSON_APPEND_INT64(opts.get(), "limit", *o.limit);
  if (Error err = op.Begin(opts.get(), true)) return {0, err};
  bson_error_t error{};
  Bson reply;
  int64_t n = mongoc_collection_count_documents(op.collection(), filter.get(), opts.get(), nullptr,
                                                reply.out(), &error);
  // The driver signals failure with -1, so 0 is a genuine count and must not be taken for an
  // error.
  if (n < 0) return {0, op.Failed(error, reply.get())};
  return {n, {}};
}

Result<int64_t> MongoTool::EstimatedCount(const Context& ctx,
                                          const std::vector<EstimatedCountOptions>& sets) const {
  Operation op(ctx, collection(ctx));
  EstimatedCountOptions o = Merge(sets);
  Bson opts;
  if (o.maxTimeMS) BSON_APPEND_INT64(opts.get(), "maxTimeMS", *o.maxTimeMS);
  // The flag is true only when the caller set no maxTimeMS; a limit given by the caller is already
  // in the options at this point.
  if (Error err = op.Begin(opts.get(), !o.maxTimeMS)) return {0, err};
  bson_error_t error{};
  Bson reply;
  // Estimated from the collection's metadata and not by scanning documents, which is why no filter
  // is taken.
  int64_t n = mongoc_collection_estimated_document_count(op.collection(), opts.get(), nullptr,
                                                         reply.out(), &error);
  if (n < 0) return {0, op.Failed(error, reply.get())};
  return {n, {}};
}

Result<Value> MongoTool::insertDoc(const Context& ctx, Bson doc) const {
  Operation op(ctx, collection(ctx));
  Bson opts;
  if (Error err = op.Begin(opts.get())) return {Value(), err};
  // The id is settled here and not left to the driver, because the caller gets it back as the
  // result.
  auto [withIdDoc, id] = withId(std::move(doc));
  bson_error_t error{};
  Bson reply;
  if (!mongoc_collection_insert_one(op.collection(), withIdDoc.get(), opts.get(), reply.out(), &error)) {
    return {Value(), op.Failed(error, reply.get())};
  }
  return {std::move(id), {}};
}

Result<std::vector<Value>> MongoTool::insertDocs(const Context& ctx, std::vector<Bson>& docs) const {
  // The driver aborts the process on an empty batch instead of answering with an error.
  if (docs.empty()) return {{}, Error::Message("must provide at least one element in input slice")};
  Operation op(ctx, collection(ctx));
  Bson opts;
  // Each command stops at its first failing document. The loop further down keeps the same rule
  // between commands.
  BSON_APPEND_BOOL(opts.get(), "ordered", true);
  if (Error err = op.Begin(opts.get())) return {{}, err};
  std::vector<Value> ids;
// bson_t carries an alignment attribute that a template argument drops; only the pointer
// values are stored here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
  std::vector<const bson_t*> pointers;
#pragma GCC diagnostic pop
  ids.reserve(docs.size());
  pointers.reserve(docs.size());
  // Each stamped document is moved back into its slot in `docs`, so the stored pointers refer to
  // elements of that vector. It must not be resized or have elements replaced until the last
  // command has been sent. The caller's documents end up carrying their ids.
  for (auto& doc : docs) {
    auto [stamped, id] = withId(std::move(doc));
    doc = std::move(stamped);
    ids.push_back(std::move(id));
    pointers.push_back(doc.get());
  }
  // Asked for once and applied to every command of this call.
  auto [limits, limitErr] = writeLimits(op);
  if (limitErr) return {{}, limitErr};
  // The driver splits a batch over the server's limits into several commands and sends them
  // all even after a write error in the first. The batch is split here instead, into commands
  // the driver sends whole, and the first failure ends it as an ordered insert must.
  std::size_t start = 0;
  while (start < pointers.size()) {
    // Takes documents from `start` until the next would break a limit. With 47934464 bytes
    // allowed, two documents of 16000000 bytes fit and a third would make 48000000, so it opens
    // the next command. The first document is exempt from the byte limit: one that is too large
    // goes alone and is left to the driver or server to refuse, and the loop cannot stall.
    std::size_t end = start;
    int64_t bytes = 0;
    while (end < pointers.size() && static_cast<int64_t>(end - start) < limits.documents &&
           (end == start || bytes + pointers[end]->len <= limits.bytes)) {
      bytes += pointers[end]->len;
      ++end;
    }
    bson_error_t error{};
    Bson reply;
    if (!mongoc_collection_insert_many(op.collection(), pointers.data() + start, end - start,
                                       opts.get(), reply.out(), &error)) {
      // Documents from earlier commands are already stored by now, but no ids are returned with
      // the error.
      return {{}, op.Failed(error, reply.get())};
    }
    start = end;
  }
  return {std::move(ids), {}};
}

Error MongoTool::findOneAndDeleteDoc(const Context& ctx, const Bson& filter,
                                     const FindOneAndDeleteOptions& o, Bson* found) const {
  // Removal is the same server command as update and replace, so only the flags differ and no
  // update document is given.
  return findAndModify(ctx, filter,
                       FindAndModifySpec{.flags = MONGOC_FIND_AND_MODIFY_REMOVE, .sort = o.sort,
                                         .projection = o.projection},
                       found);
}

// Shared by the operations that change one document and hand it back. `found` may be null when the
// caller needs only the outcome.
Error MongoTool::findAndModify(const Context& ctx, const Bson& filter, const FindAndModifySpec& spec,
                               Bson* found) const {
  Operation op(ctx, collection(ctx));
  FindAndModifyOptsPtr fam(mongoc_find_and_modify_opts_new());
  mongoc_find_and_modify_opts_set_flags(fam.get(), static_cast<mongoc_find_and_modify_flags_t>(spec.flags));
  if (spec.update != nullptr) mongoc_find_and_modify_opts_set_update(fam.get(), spec.update->get());
  Bson sort, fields, extra;
  if (spec.sort) {
    if (Error err = AppendDocument(sort.get(), *spec.sort)) return err;
    mongoc_find_and_modify_opts_set_sort(fam.get(), sort.get());
  }
  if (spec.projection) {
    if (Error err = AppendDocument(fields.get(), *spec.projection)) return err;
    mongoc_find_and_modify_opts_set_fields(fam.get(), fields.get());
  }
  if (Error err = op.Begin(extra.get(), true)) return err;
  // This driver call takes no options document, so whatever Begin wrote is collected in `extra`
  // and merged into the command here.
  mongoc_find_and_modify_opts_append(fam.get(), extra.get());
  bson_error_t error{};
  Bson reply;
  if (!mongoc_collection_find_and_modify_with_opts(op.collection(), filter.get(), fam.get(),
                                                   reply.out(), &error)) {
    return op.Failed(error, reply.get());
  }
  bson_iter_t iter;
  // The server answers with a null value when it has no document to return. That is a successful
  // command, so it is reported as NoDocuments and not through Failed.
  if (!bson_iter_init_find(&iter, reply.get(), "value") || !BSON_ITER_HOLDS_DOCUMENT(&iter)) {
    return Error::NoDocuments();
  }
  uint32_t length = 0;
  const uint8_t* data = nullptr;
  bson_iter_document(&iter, &length, &data);
  // `data` points into the reply, which ends with this function, so the bytes are copied out.
  if (found != nullptr) *found = Bson(data, length);
  return {};
}

Result<int64_t> MongoTool::deleteDocs(const Context& ctx, const M& filter, const DeleteOptions& o,
                                      bool many) const {
  // The filter is encoded before a handle is opened, so a bad filter costs no connection work.
  auto [f, encodeErr] = ToBson(filter);
  if (encodeErr) return {0, encodeErr};
  Operation op(ctx, collection(ctx));
  Bson opts;
  if (Error err = appendDoc(opts.get(), "collation", o.collation)) return {0, err};
  if (Error err = op.Begin(opts.get())) return {0, err};
  bson_error_t error{};
  Bson reply;
  bool ok = many ? mongoc_collection_delete_many(op.collection(), f.get(), opts.get(), reply.out(), &error)
                 : mongoc_collection_delete_one(op.collection(), f.get(), opts.get(), reply.out(), &error);
  if (!ok) return {0, op.Failed(error, reply.get())};
  // For delete_one this is 0 or 1. Deleting nothing is a success with a count of 0, not an error.
  return {int64Field(reply.get(), "deletedCount"), {}};
}

namespace {

// The counts and upserted ids of a bulk write's reply, whether or not it failed part-way.
BulkWriteResult bulkResult(const bson_t* reply) {
  // Fields absent from the reply count as 0, so a reply cut short by a failure can still be read.
  BulkWriteResult result{
      .InsertedCount = int64Field(reply, "nInserted"),
      .MatchedCount = int64Field(reply, "nMatched"),
      .ModifiedCount = int64Field(reply, "nModified"),
      .DeletedCount = int64Field(reply, "nRemoved"),
      .UpsertedCount = int64Field(reply, "nUpserted"),
  };
  bson_iter_t iter, list, entry;
  if (bson_iter_init_find(&iter, reply, "upserted") && BSON_ITER_HOLDS_ARRAY(&iter) &&
      bson_iter_recurse(&iter, &list)) {
    while (bson_iter_next(&list)) {
      if (!BSON_ITER_HOLDS_DOCUMENT(&list) || !bson_iter_recurse(&list, &entry)) continue;
      // The two fields are collected first and stored after the loop, so their order within the
      // entry does not matter. The index is the position of the model in the batch: an entry {
      // index: 2, _id: 7 } sets UpsertedIDs[2] to 7. An entry without an index is filed under -1.
      int64_t index = -1;
      Value id;
      while (bson_iter_next(&entry)) {
        std::string_view key = bson_iter_key(&entry);
        if (key == "index") index = bson_iter_as_int64(&entry);
        if (key == "_id") id = ReadValue(&entry);
      }
      result.UpsertedIDs[index] = std::move(id);
    }
  }
  return result;
}

}  // namespace

Result<BulkWriteResult> MongoTool::BulkWrite(const Context& ctx, const std::vector<WriteModel>& models,
                                             const std::vector<BulkWriteOptions>& sets) const {
  Operation op(ctx, collection(ctx));
  BulkWriteOptions o = Merge(sets);
  Bson opts;
  // Ordered unless the caller says otherwise: the first failure then stops the models after it.
  // Unordered, the rest are still attempted.
  BSON_APPEND_BOOL(opts.get(), "ordered", o.ordered.value_or(true));
  if (Error err = op.Begin(opts.get())) return {{}, err};
  // Declared after op, so the bulk operation is destroyed before the collection it was created
  // from, on every return path.
  std::unique_ptr<mongoc_bulk_operation_t, decltype(&mongoc_bulk_operation_destroy)> bulk(
      mongoc_collection_create_bulk_operation_with_opts(op.collection(), opts.get()),
      mongoc_bulk_operation_destroy);
  bson_error_t error{};
  // Gives an empty options document unless upsert is set. The temporary lives to the end of the
  // full expression that calls the driver, which is as long as the pointer taken from it is
  // needed.
  auto upsertOpts = [](bool upsert) {
    Bson b;
    if (upsert) BSON_APPEND_BOOL(b.get(), "upsert", true);
    return b;
  };
  // This loop only queues the models; nothing reaches the server until the execute call.
  for (const auto& model : models) {
    bool ok = std::visit(
        [&](const auto& m) {
          using T = std::decay_t<decltype(m)>;
          if constexpr (std::is_same_v<T, InsertOneModel>) {
            return mongoc_bulk_operation_insert_with_opts(bulk.get(), m.document.get(), nullptr, &error);
          } else if constexpr (std::is_same_v<T, UpdateOneModel>) {
            return mongoc_bulk_operation_update_one_with_opts(bulk.get(), m.filter.get(), m.update.get(),
                                                              upsertOpts(m.upsert).get(), &error);
          } else if constexpr (std::is_same_v<T, UpdateManyModel>) {
            return mongoc_bulk_operation_update_many_with_opts(bulk.get(), m.filter.get(), m.update.get(),
                                                               upsertOpts(m.upsert).get(), &error);
          } else if constexpr (std::is_same_v<T, ReplaceOneModel>) {
            return mongoc_bulk_operation_replace_one_with_opts(bulk.get(), m.filter.get(),
                                                               m.replacement.get(),
                                                               upsertOpts(m.upsert).get(), &error);
          } else if constexpr (std::is_same_v<T, DeleteOneModel>) {
            return mongoc_bulk_operation_remove_one_with_opts(bulk.get(), m.filter.get(), nullptr, &error);
          } else {
            // Takes every model type not named above. A type added to WriteModel needs its own
            // branch, or if it has a filter it would compile and be queued as a delete of all
            // matches.
            return mongoc_bulk_operation_remove_many_with_opts(bulk.get(), m.filter.get(), nullptr, &error);
          }
        },
        model);
    // A model the driver refuses drops the whole batch before anything is sent, so the empty
    // result is accurate.
    if (!ok) return {{}, storeError(error)};
  }
  Bson reply;
  // The reply carries what was done before a failure; it comes back with the error.
  bool ok = mongoc_bulk_operation_execute(bulk.get(), reply.out(), &error) != 0;
  // Read before the outcome is checked, so that writes made ahead of a failure are counted in both
  // returns.
  BulkWriteResult result = bulkResult(reply.get());
  if (!ok) return {std::move(result), op.Failed(error, reply.get())};
  return {std::move(result), {}};
}

}  // namespace orvik::mongos
