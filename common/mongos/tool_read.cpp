#include "common/mongos/mongo_tool.hpp"

#include <fmt/format.h>

#include "common/mongos/internal/operation.hpp"

namespace orvik::mongos {

std::shared_ptr<MongoTool> MongoTool::Unbound(std::string collName, std::string binding) {
  auto tool = std::make_shared<MongoTool>(nullptr, std::move(collName));
  tool->binding_ = std::move(binding);
  return tool;
}

Handle MongoTool::collection(const Context& ctx, bool primary) const {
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
  Handle handle = db_->Database(ctx, primary);
  handle.OpenCollection(db_->db(), collName_);
  return handle;
}

namespace {

// The options and filter of a read, and the cursor's outcome, shared with the call's worker.
struct ReadCall {
  Bson filter;
  Bson opts;
  Error err{};
};

// A copy of the caller's document when the call may outlive the caller, else a view of it.
const bson_t* kept(const Operation& op, const Bson& doc, Bson& copy) {
  if (!op.Detached()) return doc.get();
  copy = doc;
  return copy.get();
}

}  // namespace

Result<bool> MongoTool::CollectionExists(const Context& ctx) const {
  // listCollections runs on the primary.
  Operation op(ctx, collection(ctx, true), Serves::Primary);
  auto call = std::make_shared<ReadCall>();
  if (Error err = op.Begin(call->opts.get())) return {false, err};
  BSON_APPEND_BOOL(call->opts.get(), "nameOnly", true);
  bson_t filter;
  BSON_APPEND_DOCUMENT_BEGIN(call->opts.get(), "filter", &filter);
  BSON_APPEND_UTF8(&filter, "name", collName_.c_str());
  bson_append_document_end(call->opts.get(), &filter);
  auto found = std::make_shared<bool>(false);
  Error ran = op.Run([call, found, ctx = op.context(), db = db_->db()](const Handle& h) {
    DatabasePtr database(mongoc_client_get_database(h.client(), db.c_str()));
    CursorPtr cursor(mongoc_database_find_collections_with_opts(database.get(), call->opts.get()));
    call->err = Drain(ctx, cursor.get(), true, [found](DocRef) {
      *found = true;
      return Error{};
    });
  });
  if (ran) return {false, ran};
  return {*found, call->err};
}

Error MongoTool::findDocs(const Context& ctx, const Bson& filter, const FindOptions& o,
                          const DocFn& each) const {
  Operation op(ctx, collection(ctx));
  auto call = std::make_shared<ReadCall>();
  bson_t* opts = call->opts.get();
  if (Error err = AppendFindOptions(opts, o)) return err;
  if (Error err = op.Begin(opts, true)) return err;
  const bson_t* f = kept(op, filter, call->filter);
  // `each` is the caller's: Drain calls it only while the caller waits.
  Error ran =
      op.Run([call, f, each = &each, ctx = op.context(), batchTimeout = o.batchTimeout](const Handle& h) {
        CursorPtr cursor(mongoc_collection_find_with_opts(h.collection(), f, call->opts.get(), nullptr));
        call->err = Drain(ctx, cursor.get(), false, *each, batchTimeout);
      });
  return ran ? ran : call->err;
}

Result<bool> MongoTool::findOneDoc(const Context& ctx, const Bson& filter, const FindOneOptions& o,
                                   Bson* found) const {
  Operation op(ctx, collection(ctx));
  auto call = std::make_shared<ReadCall>();
  bson_t* opts = call->opts.get();
  BSON_APPEND_INT64(opts, "limit", 1);
  BSON_APPEND_BOOL(opts, "singleBatch", true);
  if (o.skip) BSON_APPEND_INT64(opts, "skip", *o.skip);
  if (Error err = AppendOptionDoc(opts, "sort", o.sort)) return {false, err};
  if (Error err = AppendOptionDoc(opts, "projection", o.projection)) return {false, err};
  if (Error err = op.Begin(opts, true)) return {false, err};
  const bson_t* f = kept(op, filter, call->filter);
  auto doc = std::make_shared<std::optional<Bson>>();
  Error ran = op.Run([call, f, doc, ctx = op.context()](const Handle& h) {
    CursorPtr cursor(mongoc_collection_find_with_opts(h.collection(), f, call->opts.get(), nullptr));
    call->err = Drain(ctx, cursor.get(), true, [doc](DocRef ref) {
      *doc = Bson(ref.doc);
      return Error{};
    });
  });
  if (ran) return {false, ran};
  if (doc->has_value()) *found = std::move(**doc);
  return {doc->has_value(), call->err};
}

Error MongoTool::aggregateDocs(const Context& ctx, const std::vector<M>& pipeline, const AggregateOptions& o,
                               bool firstOnly, const DocFn& each) const {
  auto call = std::make_shared<ReadCall>();
  Bson stages;
  for (std::size_t i = 0; i < pipeline.size(); ++i) {
    if (Error err = AppendValue(stages.get(), std::to_string(i), Value(pipeline[i]))) return err;
  }
  // The pipeline travels as the call's "filter".
  BSON_APPEND_ARRAY(call->filter.get(), "pipeline", stages.get());
  Operation op(ctx, collection(ctx));
  bson_t* opts = call->opts.get();
  if (o.allowDiskUse) BSON_APPEND_BOOL(opts, "allowDiskUse", *o.allowDiskUse);
  if (o.batchSize) BSON_APPEND_INT32(opts, "batchSize", *o.batchSize);
  if (Error err = op.Begin(opts, true)) return err;
  Error ran = op.Run([call, firstOnly, each = &each, ctx = op.context()](const Handle& h) {
    CursorPtr cursor(mongoc_collection_aggregate(h.collection(), MONGOC_QUERY_NONE, call->filter.get(),
                                                 call->opts.get(), nullptr));
    call->err = Drain(ctx, cursor.get(), firstOnly, *each);
  });
  return ran ? ran : call->err;
}

namespace {

// A count's options and outcome, shared with the call's worker.
struct CountCall {
  Bson filter;
  Bson opts;
  Outcome out{};
  int64_t n = -1;
};

}  // namespace

Result<int64_t> MongoTool::countDocs(const Context& ctx, const Bson& filter, const CountOptions& o) const {
  Operation op(ctx, collection(ctx));
  auto call = std::make_shared<CountCall>();
  if (o.skip) BSON_APPEND_INT64(call->opts.get(), "skip", *o.skip);
  if (o.limit) BSON_APPEND_INT64(call->opts.get(), "limit", *o.limit);
  if (Error err = op.Begin(call->opts.get(), true)) return {0, err};
  const bson_t* f = kept(op, filter, call->filter);
  Error ran = op.Run([call, f](const Handle& h) {
    call->n = mongoc_collection_count_documents(h.collection(), f, call->opts.get(), nullptr,
                                                call->out.reply.out(), &call->out.error);
  });
  if (ran) return {0, ran};
  if (call->n < 0) return {0, op.Failed(call->out.error, call->out.reply.get())};
  return {call->n, {}};
}

Result<int64_t> MongoTool::EstimatedCount(const Context& ctx,
                                          const std::vector<EstimatedCountOptions>& sets) const {
  Operation op(ctx, collection(ctx));
  EstimatedCountOptions o = Merge(sets);
  auto call = std::make_shared<CountCall>();
  if (o.maxTimeMS) BSON_APPEND_INT64(call->opts.get(), "maxTimeMS", *o.maxTimeMS);
  if (Error err = op.Begin(call->opts.get(), !o.maxTimeMS)) return {0, err};
  Error ran = op.Run([call](const Handle& h) {
    call->n = mongoc_collection_estimated_document_count(h.collection(), call->opts.get(), nullptr,
                                                         call->out.reply.out(), &call->out.error);
  });
  if (ran) return {0, ran};
  if (call->n < 0) return {0, op.Failed(call->out.error, call->out.reply.get())};
  return {call->n, {}};
}

}  // namespace orvik::mongos
