#include "common/mongos/mongo_tool.hpp"

#include <fmt/format.h>

#include "common/mongos/internal/operation.hpp"

namespace orvik::mongos {

std::shared_ptr<MongoTool> MongoTool::Unbound(std::string collName, std::string binding) {
  auto tool = std::make_shared<MongoTool>(nullptr, std::move(collName));
  tool->binding_ = std::move(binding);
  return tool;
}

Handle MongoTool::collection(const Context& ctx) const {
  if (!db_ && !binding_.empty()) {
    return Handle(Error::Message(
        fmt::format("collection \"{}\" is not bound to a store: call {} first", collName_, binding_)));
  }
  if (!db_) {
    return Handle(Error::Message(fmt::format(
        "collection \"{}\" has no store manager: make its tool from a manager (such as mongos::MgoManager) "
        "that is set",
        collName_)));
  }
  Handle handle = db_->Database(ctx);
  handle.OpenCollection(db_->db(), collName_);
  return handle;
}

Result<bool> MongoTool::CollectionExists(const Context& ctx) const {
  Operation op(ctx, collection(ctx));
  Bson opts;
  if (Error err = op.Begin(opts.get())) return {false, err};
  BSON_APPEND_BOOL(opts.get(), "nameOnly", true);
  bson_t filter;
  BSON_APPEND_DOCUMENT_BEGIN(opts.get(), "filter", &filter);
  BSON_APPEND_UTF8(&filter, "name", collName_.c_str());
  bson_append_document_end(opts.get(), &filter);
  DatabasePtr database(mongoc_client_get_database(op.client(), db_->db().c_str()));
  CursorPtr cursor(mongoc_database_find_collections_with_opts(database.get(), opts.get()));
  bool found = false;
  Error err = op.Drain(cursor.get(), true, [&](DocRef) {
    found = true;
    return Error{};
  });
  return {found, err};
}

Error MongoTool::findDocs(const Context& ctx, const Bson& filter, const FindOptions& o,
                          const DocFn& each) const {
  Operation op(ctx, collection(ctx));
  Bson opts;
  if (o.skip) BSON_APPEND_INT64(opts.get(), "skip", *o.skip);
  if (o.limit) BSON_APPEND_INT64(opts.get(), "limit", *o.limit);
  if (o.batchSize) BSON_APPEND_INT32(opts.get(), "batchSize", *o.batchSize);
  if (Error err = AppendOptionDoc(opts.get(), "sort", o.sort)) return err;
  if (Error err = AppendOptionDoc(opts.get(), "projection", o.projection)) return err;
  if (Error err = op.Begin(opts.get(), true)) return err;
  CursorPtr cursor(mongoc_collection_find_with_opts(op.collection(), filter.get(), opts.get(), nullptr));
  return op.Drain(cursor.get(), false, each);
}

Result<bool> MongoTool::findOneDoc(const Context& ctx, const Bson& filter, const FindOneOptions& o,
                                   Bson* found) const {
  Operation op(ctx, collection(ctx));
  Bson opts;
  BSON_APPEND_INT64(opts.get(), "limit", 1);
  BSON_APPEND_BOOL(opts.get(), "singleBatch", true);
  if (o.skip) BSON_APPEND_INT64(opts.get(), "skip", *o.skip);
  if (Error err = AppendOptionDoc(opts.get(), "sort", o.sort)) return {false, err};
  if (Error err = AppendOptionDoc(opts.get(), "projection", o.projection)) return {false, err};
  if (Error err = op.Begin(opts.get(), true)) return {false, err};
  CursorPtr cursor(mongoc_collection_find_with_opts(op.collection(), filter.get(), opts.get(), nullptr));
  bool ok = false;
  Error err = op.Drain(cursor.get(), true, [&](DocRef ref) {
    *found = Bson(ref.doc);
    ok = true;
    return Error{};
  });
  return {ok, err};
}

Error MongoTool::aggregateDocs(const Context& ctx, const std::vector<M>& pipeline, const AggregateOptions& o,
                               bool firstOnly, const DocFn& each) const {
  Bson stages;
  for (std::size_t i = 0; i < pipeline.size(); ++i) {
    if (Error err = AppendValue(stages.get(), std::to_string(i), Value(pipeline[i]))) return err;
  }
  Bson command;
  BSON_APPEND_ARRAY(command.get(), "pipeline", stages.get());
  Operation op(ctx, collection(ctx));
  Bson opts;
  if (o.allowDiskUse) BSON_APPEND_BOOL(opts.get(), "allowDiskUse", *o.allowDiskUse);
  if (o.batchSize) BSON_APPEND_INT32(opts.get(), "batchSize", *o.batchSize);
  if (Error err = op.Begin(opts.get(), true)) return err;
  CursorPtr cursor(
      mongoc_collection_aggregate(op.collection(), MONGOC_QUERY_NONE, command.get(), opts.get(), nullptr));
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
  if (n < 0) return {0, op.Failed(error, reply.get())};
  return {n, {}};
}

Result<int64_t> MongoTool::EstimatedCount(const Context& ctx,
                                          const std::vector<EstimatedCountOptions>& sets) const {
  Operation op(ctx, collection(ctx));
  EstimatedCountOptions o = Merge(sets);
  Bson opts;
  if (o.maxTimeMS) BSON_APPEND_INT64(opts.get(), "maxTimeMS", *o.maxTimeMS);
  if (Error err = op.Begin(opts.get(), !o.maxTimeMS)) return {0, err};
  bson_error_t error{};
  Bson reply;
  int64_t n =
      mongoc_collection_estimated_document_count(op.collection(), opts.get(), nullptr, reply.out(), &error);
  if (n < 0) return {0, op.Failed(error, reply.get())};
  return {n, {}};
}

}  // namespace orvik::mongos
