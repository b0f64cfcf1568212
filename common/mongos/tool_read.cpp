/*
 * Opens the handle on the collection and runs its reads: finds, aggregations, counts and the check
 * that the collection exists. Each read makes an Operation from that handle, lets Begin work on
 * the options, and then has Run call a callback with the driver. The callbacks capture nothing, so
 * a read's input and results pass through the struct given to Run. Cursors are created and drained
 * inside the callback, and none is left open for the caller. Documents go either to the caller's
 * DocFn or, for single-document reads, into the struct's `found`.
 */
#include "common/mongos/mongo_tool.hpp"

#include <fmt/format.h>

#include "common/mongos/internal/operation.hpp"

namespace orvik::mongos {

// Makes a tool that has no store manager yet. `binding` is the call that has to come first, and
// collection() names it in the error given for any use before that.
std::shared_ptr<MongoTool> MongoTool::Unbound(std::string collName, std::string binding) {
  auto tool = std::make_shared<MongoTool>(nullptr, std::move(collName));
  tool->binding_ = std::move(binding);
  return tool;
}

// Never fails outright: a tool without a manager gets a Handle that carries the error, so callers
// need no separate check before making their Operation.
Handle MongoTool::collection(const Context& ctx, bool primary) const {
  // This case is tested first because it can tell the caller which call to make; the next one
  // covers a null manager with no such hint.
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

// A read: its filter (or pipeline), its options and, where it has one, what it found.
struct Read {
  Bson filter;
  Bson opts;
  // Empty means no document came back, which is different from a document without fields.
  std::optional<Bson> found{};
  std::optional<std::chrono::milliseconds> batchTimeout{};
  bool firstOnly = false;
  std::string database{};  // for a read of the database's own listing
};

// A streamed read hands every document to the caller's callback, which it borrows.
struct Stream {
  Read read;
  Lent<const DocFn> each;
};

// Keeps the first document of the read's cursor, if any.
Error drainFirst(const Context& ctx, mongoc_cursor_t* cursor, Read& read) {
  // The cursor's document lasts only until its next step, while `found` is read after the cursor
  // is gone, so it is taken over here.
  const DocFn keep = [&read](DocRef ref) {
    read.found.emplace(ref.doc);
    return Error{};
  };
  return Drain(ctx, cursor, true, Lent(keep));
}

}  // namespace

Result<bool> MongoTool::CollectionExists(const Context& ctx) const {
  // listCollections runs on the primary.
  Operation op(ctx, collection(ctx, true), Serves::Primary);
  Read read{.filter = Bson(), .opts = Bson()};
  if (Error err = op.Begin(read.opts.get())) return {false, err};
  // Only the name matters for the check, so the store is asked to leave out the collections'
  // details.
  BSON_APPEND_BOOL(read.opts.get(), "nameOnly", true);
  bson_t filter;
  // `filter` is built in place inside the options and must be ended before they are used again. It
  // matches the exact name, so one entry at most is expected.
  BSON_APPEND_DOCUMENT_BEGIN(read.opts.get(), "filter", &filter);
  BSON_APPEND_UTF8(&filter, "name", collName_.c_str());
  bson_append_document_end(read.opts.get(), &filter);
  // The callback has no access to the tool, so the database name goes along in the read.
  read.database = db_->db();
  Error err = op.Run<Read>(read, [](const Driver& d, Read& r) {
    // The database is declared before the cursor and is therefore destroyed after it.
    DatabasePtr database(mongoc_client_get_database(d.handle.client(), r.database.c_str()));
    CursorPtr cursor(mongoc_database_find_collections_with_opts(database.get(), r.opts.get()));
    return drainFirst(d.ctx, cursor.get(), r);
  });
  // The flag means something only without an error; a failed listing also leaves `found` empty.
  return {read.found.has_value(), err};
}

Error MongoTool::findDocs(const Context& ctx, const Bson& filter, const FindOptions& o,
                          const DocFn& each) const {
  Operation op(ctx, collection(ctx));
  // The filter and options belong to the stream, but the callback is only lent, so `each` has to
  // outlive the call.
  Stream stream{.read = {.filter = filter, .opts = Bson(), .batchTimeout = o.batchTimeout},
                .each = Lent(each)};
  if (Error err = AppendFindOptions(stream.read.opts.get(), o)) return err;
  if (Error err = op.Begin(stream.read.opts.get(), true)) return err;
  return op.Run<Stream>(stream, [](const Driver& d, Stream& s) {
    CursorPtr cursor(
        mongoc_collection_find_with_opts(d.collection(), s.read.filter.get(), s.read.opts.get(), nullptr));
    return Drain(d.ctx, cursor.get(), false, s.each, s.read.batchTimeout);
  });
}

Result<bool> MongoTool::findOneDoc(const Context& ctx, const Bson& filter, const FindOneOptions& o,
                                   Bson* found) const {
  Operation op(ctx, collection(ctx));
  Read read{.filter = filter, .opts = Bson()};
  bson_t* opts = read.opts.get();
  // With a limit of 1 and a single batch the server closes its cursor along with the first reply,
  // so no later fetch or kill is needed.
  BSON_APPEND_INT64(opts, "limit", 1);
  BSON_APPEND_BOOL(opts, "singleBatch", true);
  if (o.skip) BSON_APPEND_INT64(opts, "skip", *o.skip);
  if (Error err = AppendOptionDoc(opts, "sort", o.sort)) return {false, err};
  if (Error err = AppendOptionDoc(opts, "projection", o.projection)) return {false, err};
  if (Error err = op.Begin(opts, true)) return {false, err};
  Error err = op.Run<Read>(read, [](const Driver& d, Read& r) {
    CursorPtr cursor(mongoc_collection_find_with_opts(d.collection(), r.filter.get(), r.opts.get(), nullptr));
    return drainFirst(d.ctx, cursor.get(), r);
  });
  // `found` is written only when a document came back and is otherwise left as it was. It must not
  // be null.
  if (read.found) *found = std::move(*read.found);
  // Moving the document out leaves the optional engaged, so has_value() is still true here.
  return {read.found.has_value(), err};
}

Error MongoTool::aggregateDocs(const Context& ctx, const std::vector<M>& pipeline, const AggregateOptions& o,
                               bool firstOnly, const DocFn& each) const {
  Stream stream{.read = {.filter = Bson(), .opts = Bson(), .firstOnly = firstOnly}, .each = Lent(each)};
  Bson stages;
  for (std::size_t i = 0; i < pipeline.size(); ++i) {
    // Stages go in under the array keys "0", "1" and so on, in pipeline order. One that cannot be
    // encoded ends the call before a handle is opened.
    if (Error err = AppendValue(stages.get(), std::to_string(i), Value(pipeline[i]))) return err;
  }
  // The pipeline travels as the read's "filter".
  BSON_APPEND_ARRAY(stream.read.filter.get(), "pipeline", stages.get());
  Operation op(ctx, collection(ctx));
  bson_t* opts = stream.read.opts.get();
  // Options the caller left unset are not sent, which leaves the server's defaults in force.
  if (o.allowDiskUse) BSON_APPEND_BOOL(opts, "allowDiskUse", *o.allowDiskUse);
  if (o.batchSize) BSON_APPEND_INT32(opts, "batchSize", *o.batchSize);
  if (Error err = op.Begin(opts, true)) return err;
  return op.Run<Stream>(stream, [](const Driver& d, Stream& s) {
    CursorPtr cursor(mongoc_collection_aggregate(d.collection(), MONGOC_QUERY_NONE, s.read.filter.get(),
                                                 s.read.opts.get(), nullptr));
    // With `firstOnly` the drain stops after one document, whatever the pipeline would still
    // yield.
    return Drain(d.ctx, cursor.get(), s.read.firstOnly, s.each);
  });
}

namespace {

// A count: its filter, its options, the store's reply and the number.
struct Counting {
  Bson filter;
  Bson opts;
  Bson reply{};
  // The driver returns -1 for a failed count, so the starting value already reads as a failure.
  int64_t n = -1;
};

}  // namespace

Result<int64_t> MongoTool::countDocs(const Context& ctx, const Bson& filter, const CountOptions& o) const {
  Operation op(ctx, collection(ctx));
  Counting counting{.filter = filter, .opts = Bson()};
  // Both bound the count itself: with 10 matches, skip 8 and limit 5 give 2, and skip 3 and limit
  // 5 give 5.
  if (o.skip) BSON_APPEND_INT64(counting.opts.get(), "skip", *o.skip);
  if (o.limit) BSON_APPEND_INT64(counting.opts.get(), "limit", *o.limit);
  if (Error err = op.Begin(counting.opts.get(), true)) return {0, err};
  Error err = op.Run<Counting>(counting, [](const Driver& d, Counting& c) {
    bson_error_t error{};
    c.n = mongoc_collection_count_documents(d.collection(), c.filter.get(), c.opts.get(), nullptr,
                                            c.reply.out(), &error);
    // Zero is a valid count; only a negative number is a failure.
    return c.n < 0 ? d.Failed(error, c.reply.get()) : Error{};
  });
  // The number is set to 0 on an error, so the driver's -1 does not reach the caller.
  return {err ? 0 : counting.n, err};
}

// Takes no filter: the server answers from the collection's metadata instead of reading documents,
// which is quick but may be inexact.
Result<int64_t> MongoTool::EstimatedCount(const Context& ctx,
                                          const std::vector<EstimatedCountOptions>& sets) const {
  Operation op(ctx, collection(ctx));
  EstimatedCountOptions o = Merge(sets);
  Counting counting{.filter = Bson(), .opts = Bson()};
  if (o.maxTimeMS) BSON_APPEND_INT64(counting.opts.get(), "maxTimeMS", *o.maxTimeMS);
  // Begin's flag is true in the other counts and finds; here it turns false once the caller's own
  // maxTimeMS is in the options.
  if (Error err = op.Begin(counting.opts.get(), !o.maxTimeMS)) return {0, err};
  Error err = op.Run<Counting>(counting, [](const Driver& d, Counting& c) {
    bson_error_t error{};
    c.n = mongoc_collection_estimated_document_count(d.collection(), c.opts.get(), nullptr, c.reply.out(),
                                                     &error);
    return c.n < 0 ? d.Failed(error, c.reply.get()) : Error{};
  });
  return {err ? 0 : counting.n, err};
}

}  // namespace orvik::mongos
