// The collection tool's updates, upserts and find-and-update.
#include "common/mongos/mongo_tool.hpp"

#include "common/mongos/internal/operation.hpp"

namespace orvik::mongos {

namespace {

// An update: its filter and change, its options and the store's reply.
struct Update {
  Bson filter, update, opts;
  Bson reply{};
  // Chooses between the driver's update-many and update-one.
  bool many = false;
};

}  // namespace

// The one place where updates and upserts are sent; the methods below differ in how they prepare
// the documents and in the two flags.
Result<UpdateResult> MongoTool::updateDocs(const Context& ctx, const Bson& filter, const Bson& update,
                                           bool upsert, bool many) const {
  Operation op(ctx, collection(ctx, true), Serves::Writes);
  Update call{.filter = filter, .update = update, .opts = Bson(), .many = many};
  if (upsert) BSON_APPEND_BOOL(call.opts.get(), "upsert", true);
  if (Error err = op.Begin(call.opts.get())) return {{}, err};
  Error err = op.Run<Update>(call, [](const Driver& d, Update& u) {
    // Both driver functions have the same signature, so one call and one error path serve either.
    auto change = u.many ? mongoc_collection_update_many : mongoc_collection_update_one;
    bson_error_t error{};
    if (change(d.collection(), u.filter.get(), u.update.get(), u.opts.get(), u.reply.out(), &error))
      return Error{};
    return d.Failed(error, u.reply.get());
  });
  if (err) return {{}, err};
  const bson_t* reply = call.reply.get();
  UpdateResult result{.MatchedCount = Int64Field(reply, "matchedCount"),
                      .ModifiedCount = Int64Field(reply, "modifiedCount"),
                      .UpsertedCount = Int64Field(reply, "upsertedCount")};
  bson_iter_t iter;
  // The store names an id only when an upsert inserted a document; otherwise UpsertedID keeps its
  // default.
  if (bson_iter_init_find(&iter, reply, "upsertedId")) result.UpsertedID = ReadValue(&iter);
  return {std::move(result), {}};
}

Result<UpdateResult> MongoTool::updateMerged(const Context& ctx, const M& filter, M* update,
                                             bool many) const {
  if (update == nullptr) return {{}, detail::absentUpdate()};
  // Works on the caller's own document and has to come before ToBson, which encodes it as it then
  // stands.
  detail::mergeUpdatedAt(*update, Time::Now());
  auto [f, fErr] = ToBson(filter);
  auto [b, bErr] = ToBson(*update);
  // Both documents are encoded before anything is sent; if both fail, the filter's error is the
  // one returned.
  if (fErr || bErr) return {{}, fErr ? fErr : bErr};
  return updateDocs(ctx, f, b, false, many);
}

Result<UpdateResult> MongoTool::UpdateOne(const Context& ctx, const M& filter, M* update) const {
  return updateMerged(ctx, filter, update, false);
}

Result<UpdateResult> MongoTool::UpdateMany(const Context& ctx, const M& filter, M* update) const {
  return updateMerged(ctx, filter, update, true);
}

Result<UpdateResult> MongoTool::UpsertOne(const Context& ctx, const M& filter, M* update) const {
  if (update == nullptr) return {{}, detail::absentUpdate()};
  // The clock is read once, so the merged update time and the creation time of a new document are
  // the same instant.
  const Time now = Time::Now();
  detail::mergeUpdatedAt(*update, now);
  return upsertThenCreate(ctx, filter, *update, now);
}

// Writes in two steps: an upsert with the body, then, only if that inserted a document, a second
// update that sets "createdAt". Documents that already existed keep the creation time they have.
Result<UpdateResult> MongoTool::upsertThenCreate(const Context& ctx, const M& filter, const M& body,
                                                 const Time& created) const {
  auto [f, fErr] = ToBson(filter);
  auto [b, bErr] = ToBson(body);
  if (fErr || bErr) return {{}, fErr ? fErr : bErr};
  auto [result, err] = updateDocs(ctx, f, b, true, false);
  // UpsertedCount is 0 when the filter matched an existing document, and the work is then done.
  if (err || result.UpsertedCount < 1) return {std::move(result), std::move(err)};
  auto [stamp, stampErr] = ToBson(M{{"$set", M{{"createdAt", created}}}});
  if (stampErr) return {std::move(result), stampErr};
  // Uses the same filter without upsert, so this step can change a document but never insert one.
  auto [second, secondErr] = updateDocs(ctx, f, stamp, false, false);
  // The counts are those of the first write. An error from the second comes back beside them, so
  // the caller can see that the document was inserted all the same.
  return {std::move(result), std::move(secondErr)};
}

Error MongoTool::findOneAndUpdateDoc(const Context& ctx, const Bson& filter, const Bson& update,
                                     const FindOneAndUpdateOptions& o, Bson* found) const {
  int flags = MONGOC_FIND_AND_MODIFY_NONE;
  // Without this flag the store returns the document as it was before the update. An upsert that
  // inserts then has no earlier document to return, and findAndModify answers NoDocuments.
  if (o.returnDocument == ReturnDocument::After) flags |= MONGOC_FIND_AND_MODIFY_RETURN_NEW;
  if (o.upsert.value_or(false)) flags |= MONGOC_FIND_AND_MODIFY_UPSERT;
  return findAndModify(
      ctx, filter,
      FindAndModifySpec{.flags = flags, .update = &update, .sort = o.sort, .projection = o.projection},
      found);
}

Error MongoTool::FindOneAndUpdateTiny(const Context& ctx, const M& filter, const M& update,
                                      const std::vector<FindOneAndUpdateOptions>& opts) const {
  auto [f, fErr] = ToBson(filter);
  auto [b, bErr] = ToBson(update);
  if (fErr || bErr) return fErr ? fErr : bErr;
  // The null target means the document itself is not handed back, but a filter that matches
  // nothing can still be told by the NoDocuments error.
  return findOneAndUpdateDoc(ctx, f, b, Merge(opts), nullptr);
}

}  // namespace orvik::mongos
