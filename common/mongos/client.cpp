#include "common/mongos/client.hpp"

#include "common/mongos/driver.hpp"

namespace orvik::mongos {

namespace {

void appendDoc(bson_t* opts, const char* key, const std::optional<D>& doc) {
  if (!doc) return;
  bson_t child;
  bson_append_document_begin(opts, key, -1, &child);
  AppendDocument(&child, *doc);
  bson_append_document_end(opts, &child);
}

Error cursorError(mongoc_cursor_t* cursor) {
  bson_error_t error{};
  const bson_t* reply = nullptr;
  if (mongoc_cursor_error_document(cursor, &error, &reply)) return storeError(error, reply);
  return {};
}

// Reads every document of a cursor, or only the first.
Error drain(mongoc_cursor_t* cursor, bool firstOnly, const DocFn& each) {
  const bson_t* doc = nullptr;
  while (mongoc_cursor_next(cursor, &doc)) {
    if (Error err = each(DocRef{doc})) return err;
    if (firstOnly) return {};
  }
  return cursorError(cursor);
}

int64_t int64Field(const bson_t* doc, const char* key) {
  bson_iter_t iter;
  if (bson_iter_init_find(&iter, doc, key) && BSON_ITER_HOLDS_NUMBER(&iter)) {
    return bson_iter_as_int64(&iter);
  }
  return 0;
}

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

}  // namespace

Handle MongoTool::collection(const Context& ctx) const {
  Handle handle = db_->Database(ctx);
  handle.OpenCollection(db_->db(), collName_);
  return handle;
}

Error MongoTool::findDocs(const Context& ctx, const Bson& filter, const FindOptions& o,
                          const DocFn& each) const {
  Handle h = collection(ctx);
  if (Error err = cannotStart(ctx, h)) return err;
  Bson opts;
  if (o.skip) BSON_APPEND_INT64(opts.get(), "skip", *o.skip);
  if (o.limit) BSON_APPEND_INT64(opts.get(), "limit", *o.limit);
  if (o.batchSize) BSON_APPEND_INT32(opts.get(), "batchSize", *o.batchSize);
  appendDoc(opts.get(), "sort", o.sort);
  appendDoc(opts.get(), "projection", o.projection);
  if (Error err = withSession(ctx, opts.get())) return err;
  CursorPtr cursor(mongoc_collection_find_with_opts(h.collection(), filter.get(), opts.get(), nullptr));
  return drain(cursor.get(), false, each);
}

std::pair<bool, Error> MongoTool::findOneDoc(const Context& ctx, const Bson& filter,
                                             const FindOneOptions& o, Bson* found) const {
  Handle h = collection(ctx);
  if (Error err = cannotStart(ctx, h)) return {false, err};
  Bson opts;
  BSON_APPEND_INT64(opts.get(), "limit", 1);
  BSON_APPEND_BOOL(opts.get(), "singleBatch", true);
  if (o.skip) BSON_APPEND_INT64(opts.get(), "skip", *o.skip);
  appendDoc(opts.get(), "sort", o.sort);
  appendDoc(opts.get(), "projection", o.projection);
  if (Error err = withSession(ctx, opts.get())) return {false, err};
  CursorPtr cursor(mongoc_collection_find_with_opts(h.collection(), filter.get(), opts.get(), nullptr));
  bool ok = false;
  Error err = drain(cursor.get(), true, [&](DocRef ref) {
    *found = Bson(ref.doc);
    ok = true;
    return Error{};
  });
  return {ok, err};
}

Error MongoTool::aggregateDocs(const Context& ctx, const std::vector<M>& pipeline,
                               const AggregateOptions& o, bool firstOnly, const DocFn& each) const {
  Handle h = collection(ctx);
  if (Error err = cannotStart(ctx, h)) return err;
  Bson stages;
  for (std::size_t i = 0; i < pipeline.size(); ++i) {
    if (Error err = AppendValue(stages.get(), std::to_string(i), Value(pipeline[i]))) return err;
  }
  Bson command;
  BSON_APPEND_ARRAY(command.get(), "pipeline", stages.get());
  Bson opts;
  if (o.allowDiskUse) BSON_APPEND_BOOL(opts.get(), "allowDiskUse", *o.allowDiskUse);
  if (o.batchSize) BSON_APPEND_INT32(opts.get(), "batchSize", *o.batchSize);
  if (Error err = withSession(ctx, opts.get())) return err;
  CursorPtr cursor(mongoc_collection_aggregate(h.collection(), MONGOC_QUERY_NONE, command.get(),
                                               opts.get(), nullptr));
  return drain(cursor.get(), firstOnly, each);
}

std::pair<int64_t, Error> MongoTool::countDocs(const Context& ctx, const Bson& filter,
                                               const CountOptions& o) const {
  Handle h = collection(ctx);
  if (Error err = cannotStart(ctx, h)) return {0, err};
  Bson opts;
  if (o.skip) BSON_APPEND_INT64(opts.get(), "skip", *o.skip);
  if (o.limit) BSON_APPEND_INT64(opts.get(), "limit", *o.limit);
  if (Error err = withSession(ctx, opts.get())) return {0, err};
  bson_error_t error{};
  Bson reply;
  int64_t n = mongoc_collection_count_documents(h.collection(), filter.get(), opts.get(), nullptr,
                                                reply.out(), &error);
  if (n < 0) return {0, storeError(error, reply.get())};
  return {n, {}};
}

std::pair<int64_t, Error> MongoTool::EstimatedCount(
    const Context& ctx, const std::vector<EstimatedCountOptions>& sets) const {
  Handle h = collection(ctx);
  if (Error err = cannotStart(ctx, h)) return {0, err};
  EstimatedCountOptions o = Merge(sets);
  Bson opts;
  if (o.maxTimeMS) BSON_APPEND_INT64(opts.get(), "maxTimeMS", *o.maxTimeMS);
  bson_error_t error{};
  Bson reply;
  int64_t n = mongoc_collection_estimated_document_count(h.collection(), opts.get(), nullptr,
                                                         reply.out(), &error);
  if (n < 0) return {0, storeError(error, reply.get())};
  return {n, {}};
}

std::pair<Value, Error> MongoTool::insertDoc(const Context& ctx, Bson doc) const {
  Handle h = collection(ctx);
  if (Error err = cannotStart(ctx, h)) return {Value(), err};
  auto [withIdDoc, id] = withId(std::move(doc));
  Bson opts;
  if (Error err = withSession(ctx, opts.get())) return {Value(), err};
  bson_error_t error{};
  Bson reply;
  if (!mongoc_collection_insert_one(h.collection(), withIdDoc.get(), opts.get(), reply.out(), &error)) {
    return {Value(), storeError(error, reply.get())};
  }
  return {std::move(id), {}};
}

std::pair<std::vector<Value>, Error> MongoTool::insertDocs(const Context& ctx,
                                                           std::vector<Bson>& docs) const {
  // The driver aborts the process on an empty batch instead of answering with an error.
  if (docs.empty()) return {{}, Error::Message("must provide at least one element in input slice")};
  Handle h = collection(ctx);
  if (Error err = cannotStart(ctx, h)) return {{}, err};
  std::vector<Value> ids;
// bson_t carries an alignment attribute that a template argument drops; only the pointer
// values are stored here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wignored-attributes"
  std::vector<const bson_t*> pointers;
#pragma GCC diagnostic pop
  ids.reserve(docs.size());
  pointers.reserve(docs.size());
  for (auto& doc : docs) {
    auto [stamped, id] = withId(std::move(doc));
    doc = std::move(stamped);
    ids.push_back(std::move(id));
    pointers.push_back(doc.get());
  }
  Bson opts;
  BSON_APPEND_BOOL(opts.get(), "ordered", true);
  if (Error err = withSession(ctx, opts.get())) return {{}, err};
  bson_error_t error{};
  Bson reply;
  if (!mongoc_collection_insert_many(h.collection(), pointers.data(), pointers.size(), opts.get(),
                                     reply.out(), &error)) {
    return {{}, storeError(error, reply.get())};
  }
  return {std::move(ids), {}};
}

Error MongoTool::findOneAndDeleteDoc(const Context& ctx, const Bson& filter,
                                     const FindOneAndDeleteOptions& o, Bson* found) const {
  return findAndModify(ctx, filter,
                       FindAndModifySpec{.flags = MONGOC_FIND_AND_MODIFY_REMOVE, .sort = o.sort,
                                         .projection = o.projection},
                       found);
}

Error MongoTool::findAndModify(const Context& ctx, const Bson& filter, const FindAndModifySpec& spec,
                               Bson* found) const {
  Handle h = collection(ctx);
  if (Error err = cannotStart(ctx, h)) return err;
  FindAndModifyOptsPtr fam(mongoc_find_and_modify_opts_new());
  mongoc_find_and_modify_opts_set_flags(fam.get(), static_cast<mongoc_find_and_modify_flags_t>(spec.flags));
  if (spec.update != nullptr) mongoc_find_and_modify_opts_set_update(fam.get(), spec.update->get());
  Bson sort, fields, extra;
  if (spec.sort) {
    AppendDocument(sort.get(), *spec.sort);
    mongoc_find_and_modify_opts_set_sort(fam.get(), sort.get());
  }
  if (spec.projection) {
    AppendDocument(fields.get(), *spec.projection);
    mongoc_find_and_modify_opts_set_fields(fam.get(), fields.get());
  }
  if (Error err = withSession(ctx, extra.get())) return err;
  mongoc_find_and_modify_opts_append(fam.get(), extra.get());
  bson_error_t error{};
  Bson reply;
  if (!mongoc_collection_find_and_modify_with_opts(h.collection(), filter.get(), fam.get(),
                                                   reply.out(), &error)) {
    return storeError(error, reply.get());
  }
  bson_iter_t iter;
  if (!bson_iter_init_find(&iter, reply.get(), "value") || !BSON_ITER_HOLDS_DOCUMENT(&iter)) {
    return Error::NoDocuments();
  }
  uint32_t length = 0;
  const uint8_t* data = nullptr;
  bson_iter_document(&iter, &length, &data);
  if (found != nullptr) *found = Bson(data, length);
  return {};
}

std::pair<int64_t, Error> MongoTool::deleteDocs(const Context& ctx, const M& filter,
                                                const DeleteOptions& o, bool many) const {
  auto [f, encodeErr] = ToBson(filter);
  if (encodeErr) return {0, encodeErr};
  Handle h = collection(ctx);
  if (Error err = cannotStart(ctx, h)) return {0, err};
  Bson opts;
  appendDoc(opts.get(), "collation", o.collation);
  if (Error err = withSession(ctx, opts.get())) return {0, err};
  bson_error_t error{};
  Bson reply;
  bool ok = many ? mongoc_collection_delete_many(h.collection(), f.get(), opts.get(), reply.out(), &error)
                 : mongoc_collection_delete_one(h.collection(), f.get(), opts.get(), reply.out(), &error);
  if (!ok) return {0, storeError(error, reply.get())};
  return {int64Field(reply.get(), "deletedCount"), {}};
}

std::pair<BulkWriteResult, Error> MongoTool::BulkWrite(const Context& ctx,
                                                       const std::vector<WriteModel>& models,
                                                       const std::vector<BulkWriteOptions>& sets) const {
  Handle h = collection(ctx);
  if (Error err = cannotStart(ctx, h)) return {{}, err};
  BulkWriteOptions o = Merge(sets);
  Bson opts;
  BSON_APPEND_BOOL(opts.get(), "ordered", o.ordered.value_or(true));
  if (Error err = withSession(ctx, opts.get())) return {{}, err};
  std::unique_ptr<mongoc_bulk_operation_t, decltype(&mongoc_bulk_operation_destroy)> bulk(
      mongoc_collection_create_bulk_operation_with_opts(h.collection(), opts.get()),
      mongoc_bulk_operation_destroy);
  bson_error_t error{};
  auto upsertOpts = [](bool upsert) {
    Bson b;
    if (upsert) BSON_APPEND_BOOL(b.get(), "upsert", true);
    return b;
  };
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
            return mongoc_bulk_operation_remove_many_with_opts(bulk.get(), m.filter.get(), nullptr, &error);
          }
        },
        model);
    if (!ok) return {{}, storeError(error)};
  }
  Bson reply;
  if (!mongoc_bulk_operation_execute(bulk.get(), reply.out(), &error)) {
    return {{}, storeError(error, reply.get())};
  }
  BulkWriteResult result{
      .InsertedCount = int64Field(reply.get(), "nInserted"),
      .MatchedCount = int64Field(reply.get(), "nMatched"),
      .ModifiedCount = int64Field(reply.get(), "nModified"),
      .DeletedCount = int64Field(reply.get(), "nRemoved"),
      .UpsertedCount = int64Field(reply.get(), "nUpserted"),
  };
  bson_iter_t iter, list, entry;
  if (bson_iter_init_find(&iter, reply.get(), "upserted") && bson_iter_recurse(&iter, &list)) {
    while (bson_iter_next(&list)) {
      if (!bson_iter_recurse(&list, &entry)) continue;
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
  return {std::move(result), {}};
}

}  // namespace orvik::mongos
