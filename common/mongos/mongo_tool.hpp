// The collection tool: every read, write, stamp and index operation on one collection.
// Implemented by concern in tool_read, tool_write, tool_bulk, tool_update and tool_index.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/mongos/bson.hpp"
#include "common/mongos/context.hpp"
#include "common/mongos/cursor.hpp"
#include "common/mongos/doc_ref.hpp"
#include "common/mongos/insert_buffer.hpp"
#include "common/mongos/manager.hpp"
#include "common/mongos/options.hpp"
#include "common/mongos/record.hpp"
#include "common/mongos/results.hpp"
#include "common/mongos/targets.hpp"

namespace orvik::mongos {

class MongoTool {
 public:
  // A list read reserves room for at most this many documents up front.
  static constexpr int64_t kReserveLimit = 100000;

  MongoTool(std::shared_ptr<Manager> db, std::string collName)
      : db_(std::move(db)), collName_(std::move(collName)) {}
  // A tool that refuses every operation with an error naming the collection and the call that binds it
  // (`binding`, such as "registermod::Init()"), so that a tool used too early fails instead of crashing.
  static std::shared_ptr<MongoTool> Unbound(std::string collName, std::string binding);

  const std::string& collName() const { return collName_; }
  const std::shared_ptr<Manager>& db() const { return db_; }

  // ---- reads ----

  // The document whose _id equals the id as passed (a text stays a text); none: success.
  template <class T>
  Error FindById(const Context& ctx, T* target, const Value& id,
                 const std::vector<FindOneOptions>& opts = {}) const {
    return FindOne(ctx, target, M{{"_id", id}}, opts);
  }
  // The first document matching the filter; none: success, target untouched.
  template <class T>
  Error FindOne(const Context& ctx, T* target, const M& filter,
                const std::vector<FindOneOptions>& opts = {}) const {
    return QueryOne(ctx, target, filter, opts);
  }
  // As FindOne, but no match is the no-documents error.
  template <class T>
  Error FindOneEx(const Context& ctx, T* target, const M& filter,
                  const std::vector<FindOneOptions>& opts = {}) const {
    return findOneInto(ctx, target, filter, opts, true);
  }
  // As FindOne, with a filter of any document form (M, D, Bson or a record).
  template <class T, class Filter>
  Error QueryOne(const Context& ctx, T* target, const Filter& filter,
                 const std::vector<FindOneOptions>& opts = {}) const {
    return findOneInto(ctx, target, filter, opts, false);
  }
  // Replaces the list with every matching document, in the store's order.
  template <class Target>
  Error Find(const Context& ctx, Target&& target, const M& filter,
             const std::vector<FindOptions>& opts = {}) const {
    if (Error err = validSlice(target)) return err;
    if constexpr (kIsListPointer<Target>) {
      auto [f, err] = ToBson(filter);
      if (err) return err;
      return findList(ctx, target, f, Merge(opts));
    }
    return {};
  }
  // As Find, decoding into the list's own elements: what they hold (texts, lists) keeps its
  // memory from one read to the next, and the list ends with exactly the documents read. After
  // a failure the list's contents are unspecified.
  template <class E>
  Error FindReusing(const Context& ctx, std::vector<E>* target, const M& filter,
                    const std::vector<FindOptions>& opts = {}) const {
    if (Error err = validSlice(target)) return err;
    auto [f, err] = ToBson(filter);
    if (err) return err;
    const FindOptions merged = Merge(opts);
    if (merged.limit && *merged.limit > 0) {
      target->reserve(static_cast<std::size_t>(std::min<int64_t>(*merged.limit, kReserveLimit)));
    }
    std::size_t count = 0;
    Error findErr = findDocs(ctx, f, merged, [&](DocRef ref) {
      if (count == target->size()) {
        target->emplace_back();
      } else if constexpr (Record<E>) {
        ResetRecord((*target)[count]);
      }
      return DecodeInto(ref.doc, &(*target)[count++]);
    });
    target->erase(target->begin() + static_cast<std::ptrdiff_t>(count), target->end());
    return findErr;
  }
  // Reads every matching document in the store's order (or the options' sort), one of the
  // store's batches in memory at a time (`batchSize` sets how many), decoding each into one
  // T that `each` is called with; `each` returns false to end the read there, which is no
  // error. A failed read, a document T cannot take, or the context's end returns the error; the
  // documents before it were handed over.
  template <class T>
  Error ForEach(const Context& ctx, const M& filter, const std::function<bool(T&)>& each,
                const std::vector<FindOptions>& opts = {}) const {
    auto [f, err] = ToBson(filter);
    if (err) return err;
    T item{};
    bool ended = false;
    Error readErr = findDocs(ctx, f, Merge(opts), [&](DocRef ref) -> Error {
      if constexpr (Record<T>) {
        ResetRecord(item);
      } else {
        item = T{};
      }
      if (Error decodeErr = DecodeInto(ref.doc, &item)) return decodeErr;
      if (each(item)) return {};
      ended = true;
      // Any error ends the cursor; this one is the callback's wish, not a failure.
      return Error::Message("the read was ended by its callback");
    });
    return ended ? Error{} : readErr;
  }
  // A cursor over the matching documents that the caller steps itself: opening it fetches the
  // first batch within `ctx`, and each later step waits for a batch within the context it is
  // given (see Cursor).
  template <class T>
  Result<Cursor<T>> Open(const Context& ctx, const M& filter,
                         const std::vector<FindOptions>& opts = {}) const {
    auto [f, err] = ToBson(filter);
    if (err) return {Cursor<T>(), err};
    auto [docs, openErr] = openDocs(ctx, f, Merge(opts));
    return {Cursor<T>(std::move(docs)), openErr};
  }
  // One page: skip (Page-1)*PageSize, limit PageSize, sort when given; these override the
  // caller's options.
  template <class Target>
  Error FindByPage(const Context& ctx, Target&& target, const M& filter, const PageAndSort* page,
                   const std::vector<FindOptions>& opts = {}) const {
    if (Error err = validSlice(target)) return err;
    if (page == nullptr) return Error::Message("page must not nil");
    if (page->Page == 0 || page->PageSize == 0) {
      return Error::Message("page and  PageSize must not nil");
    }
    if constexpr (kIsListPointer<Target>) {
      int64_t skip = 0;
      if (page->Page == INT64_MIN || __builtin_mul_overflow(page->Page - 1, page->PageSize, &skip)) {
        return Error::Message("page and  PageSize overflow the skip count");
      }
      FindOptions paging{.skip = skip, .limit = page->PageSize};
      if (page->Sort) paging.sort = toOrdered(*page->Sort);
      std::vector<FindOptions> all = opts;
      all.push_back(std::move(paging));
      auto [f, err] = ToBson(filter);
      if (err) return err;
      return findList(ctx, target, f, Merge(all));
    }
    return {};
  }
  // Replaces the list with every result document of the pipeline.
  template <class Target>
  Error Aggregate(const Context& ctx, Target&& target, const std::vector<M>& pipeline,
                  const std::vector<AggregateOptions>& opts = {}) const {
    if (Error err = validSlice(target)) return err;
    if constexpr (kIsListPointer<Target>) {
      using E = typename ListElement<std::remove_cvref_t<Target>>::type;
      std::vector<E> fresh;
      Error err = aggregateDocs(ctx, pipeline, Merge(opts), false, [&](DocRef ref) {
        fresh.emplace_back();
        return DecodeInto(ref.doc, &fresh.back());
      });
      if (err) return err;
      *target = std::move(fresh);
    }
    return {};
  }
  // The first result document of the pipeline into the record; none: success.
  template <class T>
  Error ObjectAggregate(const Context& ctx, T* target, const std::vector<M>& pipeline,
                        const std::vector<AggregateOptions>& opts = {}) const {
    if (target == nullptr) return Error::Message("target must not be nil");
    return aggregateDocs(ctx, pipeline, Merge(opts), true,
                         [&](DocRef ref) { return DecodeInto(ref.doc, target); });
  }
  template <class Filter>
  Result<int64_t> Count(const Context& ctx, const Filter& filter,
                        const std::vector<CountOptions>& opts = {}) const {
    auto [f, err] = ToBson(filter);
    if (err) return {0, err};
    return countDocs(ctx, f, Merge(opts));
  }
  Result<int64_t> EstimatedCount(const Context& ctx,
                                 const std::vector<EstimatedCountOptions>& opts = {}) const;
  // True when the collection exists in the manager's database (listCollections by name): an
  // empty collection and a missing one count the same everywhere else.
  Result<bool> CollectionExists(const Context& ctx) const;

  // True when a document matches; counts with limit 1. The find-one options are not applied.
  template <class Filter>
  Result<bool> Exists(const Context& ctx, const Filter& filter,
                      const std::vector<FindOneOptions>& = {}) const {
    auto [n, err] = Count(ctx, filter, {CountOptions{.limit = 1}});
    if (err) return {false, err};
    return {n > 0, {}};
  }

  // ---- inserts, deletes ----

  // Inserts the document as passed: no stamps, default options.
  template <class Doc>
  Error InsertOneTiny(const Context& ctx, const Doc& doc) const {
    auto [b, err] = ToBson(doc);
    if (err) return err;
    return insertDoc(ctx, std::move(b)).second;
  }
  // Stamps CreatedAt, then UpdatedAt (two clock readings) of a record, then inserts it.
  // Returns the ObjectId hex of a generated or ObjectId _id, else an empty text.
  template <class Doc>
  Result<std::string> InsertOne(const Context& ctx, Doc&& doc) const {
    using T = std::remove_cvref_t<Doc>;
    if constexpr (std::is_same_v<T, M>) {
      return insertOneStamped(ctx, doc);
    } else if constexpr (std::is_pointer_v<T> && Record<std::remove_pointer_t<T>>) {
      if (doc == nullptr) return {"", Error::Message("insert document must not be nil")};
      if (Error err = addCreatedAt(*doc)) return {"", err};
      if (Error err = addUpdatedAt(*doc)) return {"", err};
      return insertOneStamped(ctx, *doc);
    } else {
      return {"", Error::Message("insert document must be a record reference or a key/value map")};
    }
  }
  // Stamps every record (one clock reading each) and inserts them as one ordered batch.
  template <class Target>
  Result<std::vector<Value>> InsertMany(const Context& ctx, Target&& list) const {
    if (Error err = validSlice(list)) return {{}, err};
    if constexpr (kIsListPointer<Target>) {
      auto [docs, err] = setTimeForSlice(*list);
      if (err) return {{}, err};
      using Element = std::remove_reference_t<decltype((*list)[0])>;
      using R = std::remove_pointer_t<decltype(elementRecord(std::declval<Element&>()))>;
      return insertDocs(ctx, docs, docs.size(), true, nullptr, FullyTyped<R>());
    }
    return {};
  }
  // Inserts the buffer's documents as one ordered batch, without the list of ids, then clears
  // the buffer. An empty buffer is refused as InsertMany refuses an empty list. `stored`, when
  // given, counts the documents stored, after a failure too.
  Error InsertBuffered(const Context& ctx, InsertBuffer& buffer, int64_t* stored = nullptr) const {
    Error err = insertDocs(ctx, buffer.docs_, buffer.used_, false, stored, buffer.typed_).second;
    buffer.Clear();
    return err;
  }
  // Deletes the first match and decodes it into the target; none: the no-documents error.
  // A null target is refused before the store is contacted, so nothing is deleted unseen.
  template <class T>
  Error FindOneAndDelete(const Context& ctx, T* target, const M& filter,
                         const std::vector<FindOneAndDeleteOptions>& opts = {}) const {
    if (target == nullptr) return Error::Message("target must not be nil");
    auto [f, err] = ToBson(filter);
    if (err) return err;
    Bson found;
    if (Error e = findOneAndDeleteDoc(ctx, f, Merge(opts), &found)) return e;
    return DecodeInto(found.get(), target);
  }
  Result<int64_t> DeleteById(const Context& ctx, const Value& id) const {
    return DeleteOne(ctx, M{{"_id", id}});
  }
  Result<int64_t> DeleteOne(const Context& ctx, const M& filter,
                            const std::vector<DeleteOptions>& opts = {}) const {
    return deleteDocs(ctx, filter, Merge(opts), false);
  }
  Result<int64_t> DeleteMany(const Context& ctx, const M& filter,
                             const std::vector<DeleteOptions>& opts = {}) const {
    return deleteDocs(ctx, filter, Merge(opts), true);
  }
  Result<BulkWriteResult> BulkWrite(const Context& ctx, const std::vector<WriteModel>& models,
                                    const std::vector<BulkWriteOptions>& opts = {}) const;

  // ---- updates and upserts ----
  // The record family (M) sends the record's JSON form as `$set` plus `updatedAt`; the
  // update-document family merges `updatedAt` into the caller's own update document, in place.
  // Tiny operations add no times; UpdateMMany sends its update untouched.

  template <class R>
  Result<UpdateResult> UpdateMOne(const Context& ctx, const M& filter, const R* record) const;
  template <class R, class I>
  Result<UpdateResult> UpdateMOneInc(const Context& ctx, const M& filter, const R* record,
                                     const I* increment) const;
  // As UpdateMOne with upsert; a new document then gets `createdAt` in a second update.
  template <class R>
  Result<UpdateResult> UpsertMOne(const Context& ctx, const M& filter, const R* record) const;
  template <class U>
  Result<UpdateResult> UpdateMMany(const Context& ctx, const M& filter, const U& update) const;
  Result<UpdateResult> UpdateOne(const Context& ctx, const M& filter, M* update) const;
  Result<UpdateResult> UpsertOne(const Context& ctx, const M& filter, M* update) const;
  Result<UpdateResult> UpdateMany(const Context& ctx, const M& filter, M* update) const;
  // Find-and-modify returning the document *after* the update unless the caller chose.
  template <class T, class R>
  Error FindMOneAndUpdate(const Context& ctx, T* target, const M& filter, const R* record,
                          const std::vector<FindOneAndUpdateOptions>& opts = {}) const;
  template <class T, class R, class I>
  Error FindMOneAndUpdateInc(const Context& ctx, T* target, const M& filter, const R* record,
                             const I* increment, const std::vector<FindOneAndUpdateOptions>& opts = {}) const;
  template <class T>
  Error FindOneAndUpdate(const Context& ctx, T* target, const M& filter, M* update,
                         const std::vector<FindOneAndUpdateOptions>& opts = {}) const;
  // The flag picks *after* (true) or *before* (false) over the caller's choice.
  template <class T>
  Error FindOneAndUpdateReturnTiny(const Context& ctx, T* target, const M& filter, const M& update,
                                   bool after, const std::vector<FindOneAndUpdateOptions>& opts = {}) const;
  // Success when a document came back, the no-documents error when none did.
  Error FindOneAndUpdateTiny(const Context& ctx, const M& filter, const M& update,
                             const std::vector<FindOneAndUpdateOptions>& opts = {}) const;

  // ---- indexes ----

  // Creates the indexes in one createIndexes request; an index that conflicts with an existing
  // one counts as created. Returns the names of the indexes that now exist.
  Result<std::vector<std::string>> CreateIndex(const Context& ctx,
                                               const std::vector<IndexModel>& models) const;
  // As CreateIndex, telling each conflict passed over in `conflicts` (when given).
  Result<std::vector<std::string>> CreateIndex(const Context& ctx, const std::vector<IndexModel>& models,
                                               std::vector<IndexConflict>* conflicts) const;
  // Drops one index by name; "*" is refused without contacting the store.
  Error DropIndex(const Context& ctx, const std::string& name) const;
  // The collection's indexes as the store lists them, `_id_` included; none for a collection
  // that does not exist.
  Result<std::vector<IndexSpec>> ListIndexes(const Context& ctx) const;

  // ---- distinct values ----

  // The distinct values of `field` (a dotted path) among the matching documents, in the store's
  // order, each as the kind the store keeps it in.
  Result<std::vector<Value>> Distinct(const Context& ctx, std::string_view field, const M& filter = {}) const;
  // The same, each value decoded into T as a record member of that type would take it; a value
  // it cannot take is a Decode error.
  template <class T>
  Error Distinct(const Context& ctx, std::vector<T>* target, std::string_view field,
                 const M& filter = {}) const {
    if (target == nullptr) return Error::Message("target must not be nil");
    auto [reply, err] = distinctReply(ctx, field, filter);
    if (err) return err;
    return decodeDistinct(reply, target);
  }

  // ---- stamping ----

  template <Record R>
  static Error addCreatedAt(R& record) {
    return StampCreatedAt(record, Time::Now());
  }
  template <Record R>
  static Error addUpdatedAt(R& record) {
    return StampUpdatedAt(record, Time::Now());
  }
  // Stamps UpdatedAt then CreatedAt of each element with one clock reading per element and
  // returns the encoded documents in list order.
  template <class E>
  static Result<std::vector<Bson>> setTimeForSlice(std::vector<E>& list) {
    std::vector<Bson> docs;
    docs.reserve(list.size());
    std::size_t lastLength = 0;
    for (auto& element : list) {
      auto* record = elementRecord(element);
      if (record == nullptr) return {{}, Error::Message("list element must not be nil")};
      if (Error err = StampListElement(*record)) return {{}, err};
      docs.push_back(Bson::WithCapacity(InsertBuffer::roomAfter(lastLength)));
      if (Error err = EncodeForInsert(docs.back().get(), *record)) return {{}, err};
      lastLength = docs.back().get()->len;
    }
    return {std::move(docs), {}};
  }

 private:
  // A fresh handle on the collection for one operation (no exchange with the server): the
  // client within the context's bounds (Manager::Database), with `primary` on a deployment that
  // has a server that takes writes; check its error() before use.
  Handle collection(const Context& ctx, bool primary = false) const;

  template <Record R>
  static R* elementRecord(R& r) {
    return &r;
  }
  template <Record R>
  static R* elementRecord(R* r) {
    return r;
  }

  static D toOrdered(const M& m) { return D(m.begin(), m.end()); }

  template <class T, class Filter>
  Error findOneInto(const Context& ctx, T* target, const Filter& filter,
                    const std::vector<FindOneOptions>& opts, bool missingIsError) const {
    if (target == nullptr) return Error::Message("target must not be nil");
    auto [f, err] = ToBson(filter);
    if (err) return err;
    Bson found;
    auto [ok, findErr] = findOneDoc(ctx, f, Merge(opts), &found);
    if (findErr) return findErr;
    if (!ok) return missingIsError ? Error::NoDocuments() : Error{};
    return DecodeInto(found.get(), target);
  }

  template <class E>
  Error findList(const Context& ctx, std::vector<E>* target, const Bson& filter,
                 const FindOptions& opts) const {
    std::vector<E> fresh;
    if (opts.limit && *opts.limit > 0)
      fresh.reserve(static_cast<std::size_t>(std::min<int64_t>(*opts.limit, kReserveLimit)));
    Error err = findDocs(ctx, filter, opts, [&](DocRef ref) {
      fresh.emplace_back();
      return DecodeInto(ref.doc, &fresh.back());
    });
    if (err) return err;
    *target = std::move(fresh);
    return {};
  }

  template <class Doc>
  Result<std::string> insertOneStamped(const Context& ctx, const Doc& doc) const {
    auto [b, err] = ToBson(doc);
    if (err) return {"", err};
    auto [id, insertErr] = insertDoc(ctx, std::move(b));
    if (insertErr) return {"", insertErr};
    return {id.template Is<ObjectId>() ? id.template As<ObjectId>().Hex() : "", {}};
  }

  Error findDocs(const Context& ctx, const Bson& filter, const FindOptions& opts, const DocFn& each) const;
  Result<bool> findOneDoc(const Context& ctx, const Bson& filter, const FindOneOptions& opts,
                          Bson* found) const;
  Error aggregateDocs(const Context& ctx, const std::vector<M>& pipeline, const AggregateOptions& opts,
                      bool firstOnly, const DocFn& each) const;
  Result<int64_t> countDocs(const Context& ctx, const Bson& filter, const CountOptions& opts) const;
  Result<Value> insertDoc(const Context& ctx, Bson doc) const;
  // One ordered insert of the first `count` documents; with `withIds` their ids are returned, a
  // document without one first given a new ObjectId. The call owns `docs` while it runs; they
  // come back with its result, and stay with a call its caller left. `stored`, when given, counts the
  // documents the store acknowledged, after a failure too (those before an ordered insert's first error).
  // `typed`: the layer encoded every document from a fully typed record, so the driver's own
  // check of each document, which could find nothing in it, is left out.
  Result<std::vector<Value>> insertDocs(const Context& ctx, std::vector<Bson>& docs, std::size_t count,
                                        bool withIds, int64_t* stored = nullptr, bool typed = false) const;
  // One findAndModify command: driver flags, the update (none for a removal), sort, projection.
  struct FindAndModifySpec {
    int flags = 0;
    const Bson* update = nullptr;
    std::optional<D> sort;
    std::optional<D> projection;
  };
  // Runs it; the document it returns goes to `found` (when given), none is the no-documents error.
  Error findAndModify(const Context& ctx, const Bson& filter, const FindAndModifySpec& spec,
                      Bson* found) const;
  Error findOneAndDeleteDoc(const Context& ctx, const Bson& filter, const FindOneAndDeleteOptions& opts,
                            Bson* found) const;
  Result<int64_t> deleteDocs(const Context& ctx, const M& filter, const DeleteOptions& opts, bool many) const;
  Result<UpdateResult> updateDocs(const Context& ctx, const Bson& filter, const Bson& update, bool upsert,
                                  bool many) const;
  // Merges `updatedAt` into the caller's update document, then updates one or every match.
  Result<UpdateResult> updateMerged(const Context& ctx, const M& filter, M* update, bool many) const;
  Error findOneAndUpdateDoc(const Context& ctx, const Bson& filter, const Bson& update,
                            const FindOneAndUpdateOptions& opts, Bson* found) const;
  template <class R>
  Result<M> recordBody(const R* record, const Time& now) const;
  // Find-and-modify decoding into the target; `defaultAfter` adds *after* unless a set chose.
  template <class T>
  Error findAndModifyInto(const Context& ctx, T* target, const Bson& filter, const Bson& body,
                          std::vector<FindOneAndUpdateOptions> opts, bool defaultAfter) const;
  template <class T>
  Error findAndModifyInto(const Context& ctx, T* target, const M& filter, const M& body,
                          std::vector<FindOneAndUpdateOptions> opts, bool defaultAfter) const;
  Result<UpdateResult> upsertThenCreate(const Context& ctx, const M& filter, const M& body,
                                        const Time& created) const;
  Result<std::vector<std::string>> createIndexes(const Context& ctx,
                                                 const std::vector<IndexModel>& models) const;

  // A createIndexes or dropIndexes command on this collection.
  Error writeCommand(const Context& ctx, const Bson& command) const;
  Result<DocCursor> openDocs(const Context& ctx, const Bson& filter, const FindOptions& opts) const;
  // The reply of a distinct command, checked to hold its "values" array.
  Result<Bson> distinctReply(const Context& ctx, std::string_view field, const M& filter) const;
  template <class T>
  static Error decodeDistinct(const Bson& reply, std::vector<T>* target) {
    bson_iter_t values, value;
    std::vector<T> decoded;
    if (bson_iter_init_find(&values, reply.get(), "values") && bson_iter_recurse(&values, &value)) {
      while (bson_iter_next(&value)) {
        decoded.emplace_back();
        if (Error err = DecodeField(&value, &decoded.back())) {
          return err.InField(std::to_string(decoded.size() - 1), BsonTypeName(bson_iter_type(&value)));
        }
      }
    }
    *target = std::move(decoded);
    return {};
  }

  std::shared_ptr<Manager> db_;
  std::string collName_;
  std::string binding_;  // the call that binds an unbound tool
};

// A collection tool bound to the manager and collection; touches no store.
inline std::shared_ptr<MongoTool> New(std::shared_ptr<Manager> db, std::string collName) {
  return std::make_shared<MongoTool>(std::move(db), std::move(collName));
}

}  // namespace orvik::mongos

#include "common/mongos/mongo_tool-inl.hpp"
