// The collection tool's bulk write.
#include "common/mongos/mongo_tool.hpp"

#include "common/mongos/internal/operation.hpp"

namespace orvik::mongos {

namespace {

// The counts and upserted ids of a bulk write's reply, whether or not it failed part-way.
BulkWriteResult bulkResult(const bson_t* reply) {
  BulkWriteResult result{
      .InsertedCount = Int64Field(reply, "nInserted"),
      .MatchedCount = Int64Field(reply, "nMatched"),
      .ModifiedCount = Int64Field(reply, "nModified"),
      .DeletedCount = Int64Field(reply, "nRemoved"),
      .UpsertedCount = Int64Field(reply, "nUpserted"),
  };
  bson_iter_t iter, list, entry;
  if (bson_iter_init_find(&iter, reply, "upserted") && BSON_ITER_HOLDS_ARRAY(&iter) &&
      bson_iter_recurse(&iter, &list)) {
    while (bson_iter_next(&list)) {
      if (!BSON_ITER_HOLDS_DOCUMENT(&list) || !bson_iter_recurse(&list, &entry)) continue;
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

// A bulk write: the driver's bulk operation, which owns all it sends, and the store's reply.
struct Bulk {
  BulkPtr bulk;
  Bson reply{};
};

}  // namespace

Result<BulkWriteResult> MongoTool::BulkWrite(const Context& ctx, const std::vector<WriteModel>& models,
                                             const std::vector<BulkWriteOptions>& sets) const {
  Operation op(ctx, collection(ctx, true), Serves::Writes);
  BulkWriteOptions o = Merge(sets);
  Bson opts;
  BSON_APPEND_BOOL(opts.get(), "ordered", o.ordered.value_or(true));
  if (Error err = op.Begin(opts.get())) return {{}, err};
  // The bulk operation copies every model's documents: it owns all the call sends.
  Bulk call{.bulk = BulkPtr(mongoc_collection_create_bulk_operation_with_opts(op.collection(), opts.get()))};
  mongoc_bulk_operation_t* bulk = call.bulk.get();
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
            return mongoc_bulk_operation_insert_with_opts(bulk, m.document.get(), nullptr, &error);
          } else if constexpr (std::is_same_v<T, UpdateOneModel>) {
            return mongoc_bulk_operation_update_one_with_opts(bulk, m.filter.get(), m.update.get(),
                                                              upsertOpts(m.upsert).get(), &error);
          } else if constexpr (std::is_same_v<T, UpdateManyModel>) {
            return mongoc_bulk_operation_update_many_with_opts(bulk, m.filter.get(), m.update.get(),
                                                               upsertOpts(m.upsert).get(), &error);
          } else if constexpr (std::is_same_v<T, ReplaceOneModel>) {
            return mongoc_bulk_operation_replace_one_with_opts(bulk, m.filter.get(), m.replacement.get(),
                                                               upsertOpts(m.upsert).get(), &error);
          } else if constexpr (std::is_same_v<T, DeleteOneModel>) {
            return mongoc_bulk_operation_remove_one_with_opts(bulk, m.filter.get(), nullptr, &error);
          } else {
            return mongoc_bulk_operation_remove_many_with_opts(bulk, m.filter.get(), nullptr, &error);
          }
        },
        model);
    if (!ok) return {{}, storeError(error)};
  }
  Error err = op.Run<Bulk>(call, [](const Driver& d, Bulk& b) {
    bson_error_t error{};
    // The reply carries what was done before a failure; it comes back with the error.
    if (mongoc_bulk_operation_execute(b.bulk.get(), b.reply.out(), &error) != 0) return Error{};
    return d.Failed(error, b.reply.get());
  });
  // A call its caller left brings no reply back: nothing is counted.
  return {bulkResult(call.reply.get()), std::move(err)};
}

}  // namespace orvik::mongos
