// The collection tool's record-taking updates and upserts: template bodies of
// mongo_tool.hpp, which alone includes this header, at its end.
#pragma once

#include "common/mongos/json_form.hpp"

namespace orvik::mongos {

namespace detail {

// Sets `updatedAt` in the caller's `$set`, adding one when there is none; a `$set` of another
// form than an unordered document is left as it is.
inline void mergeUpdatedAt(M& update, const Time& now) {
  // FindOneAndUpdate passes its caller's own map, so the change is still there after the call. An
  // `updatedAt` already in the `$set` is overwritten.
  auto set = update.find("$set");
  if (set == update.end()) {
    update["$set"] = M{{"updatedAt", now}};
  } else if (set->second.Is<M>()) {
    set->second.As<M>()["updatedAt"] = now;
  }
}

inline Error absentUpdate() { return Error::Message("update document must not be nil"); }
inline Error absentRecord() { return Error::Message("update record must not be nil"); }

}  // namespace detail

// Builds the update body that the record-taking methods share. A record is absent in two ways: a
// null pointer, or an R that is itself an empty optional or null pointer, for which JsonMap gives
// no map. A record with no JSON form, such as one holding NaN, still yields a body whose `$set`
// has `updatedAt` alone.
template <class R>
Result<M> MongoTool::recordBody(const R* record, const Time& now) const {
  if (record == nullptr) return {M{}, detail::absentRecord()};
  std::optional<M> converted = JsonMap(*record);
  if (!converted) return {M{}, detail::absentRecord()};
  M set = std::move(*converted);
  // Set after the conversion, so that it replaces the record's own field and stays a Time; the
  // conversion would have made it text.
  set["updatedAt"] = now;
  return {M{{"$set", std::move(set)}}, {}};
}

template <class R>
Result<UpdateResult> MongoTool::UpdateMOne(const Context& ctx, const M& filter, const R* record) const {
  auto [body, err] = recordBody(record, Time::Now());
  if (err) return {{}, err};
  auto [f, fErr] = ToBson(filter);
  auto [b, bErr] = ToBson(body);
  // When neither document can be encoded, the filter's error is the one returned, and no update is
  // run.
  if (fErr || bErr) return {{}, fErr ? fErr : bErr};
  return updateDocs(ctx, f, b, false, false);
}

template <class R, class I>
Result<UpdateResult> MongoTool::UpdateMOneInc(const Context& ctx, const M& filter, const R* record,
                                              const I* increment) const {
  auto [body, err] = recordBody(record, Time::Now());
  if (err) return {{}, err};
  if (increment != nullptr) {
    // The increment takes its JSON form too: an integer 5 is sent as 5.0, and an omit-when-empty
    // field that is zero is left out. An empty optional adds no `$inc`. FindMOneAndUpdateInc keeps
    // the record's own number types instead.
    if (auto inc = JsonMap(*increment)) body["$inc"] = std::move(*inc);
  }
  auto [f, fErr] = ToBson(filter);
  auto [b, bErr] = ToBson(body);
  if (fErr || bErr) return {{}, fErr ? fErr : bErr};
  return updateDocs(ctx, f, b, false, false);
}

template <class R>
Result<UpdateResult> MongoTool::UpsertMOne(const Context& ctx, const M& filter, const R* record) const {
  auto [body, err] = recordBody(record, Time::Now());
  if (err) return {{}, err};
  // This time is read after the one recordBody was given, so it can be slightly later than the
  // body's `updatedAt`.
  return upsertThenCreate(ctx, filter, body, Time::Now());
}

// Sends the caller's update as given, adding no `updatedAt`.
template <class U>
Result<UpdateResult> MongoTool::UpdateMMany(const Context& ctx, const M& filter, const U& update) const {
  auto [f, fErr] = ToBson(filter);
  if (fErr) return {{}, fErr};
  Bson b;
  if constexpr (std::is_same_v<U, Array>) {
    // BSON stores an array as a document keyed by position, so an update pipeline of two stages
    // becomes {"0": ..., "1": ...}. The first stage that can't be encoded ends the call.
    for (std::size_t i = 0; i < update.size(); ++i) {
      if (Error err = AppendValue(b.get(), std::to_string(i), update[i])) return {{}, err};
    }
  } else {
    auto [doc, err] = ToBson(update);
    if (err) return {{}, err};
    b = std::move(doc);
  }
  // The last flag is true here alone; the single-document updates above pass false.
  return updateDocs(ctx, f, b, false, true);
}

template <class T>
Error MongoTool::findAndModifyInto(const Context& ctx, T* target, const Bson& filter, const Bson& body,
                                   std::vector<FindOneAndUpdateOptions> opts, bool defaultAfter) const {
  // One option that names a returnDocument, even Before, is enough to keep the default out.
  if (defaultAfter &&
      std::none_of(opts.begin(), opts.end(), [](const auto& o) { return o.returnDocument.has_value(); })) {
    opts.push_back(FindOneAndUpdateOptions{.returnDocument = ReturnDocument::After});
  }
  Bson found;
  if (Error err = findOneAndUpdateDoc(ctx, filter, body, Merge(opts), &found)) return err;
  // A null target still runs the update; only the decoding of the found document is skipped.
  if (target == nullptr) return {};
  return DecodeInto(found.get(), target);
}

template <class T>
Error MongoTool::findAndModifyInto(const Context& ctx, T* target, const M& filter, const M& body,
                                   std::vector<FindOneAndUpdateOptions> opts, bool defaultAfter) const {
  auto [f, fErr] = ToBson(filter);
  auto [b, bErr] = ToBson(body);
  if (fErr || bErr) return fErr ? fErr : bErr;
  return findAndModifyInto(ctx, target, f, b, std::move(opts), defaultAfter);
}

template <class T, class R>
Error MongoTool::FindMOneAndUpdate(const Context& ctx, T* target, const M& filter, const R* record,
                                   const std::vector<FindOneAndUpdateOptions>& opts) const {
  auto [body, err] = recordBody(record, Time::Now());
  if (err) return err;
  return findAndModifyInto(ctx, target, filter, body, opts, true);
}

template <class T, class R, class I>
Error MongoTool::FindMOneAndUpdateInc(const Context& ctx, T* target, const M& filter, const R* record,
                                      const I* increment,
                                      const std::vector<FindOneAndUpdateOptions>& opts) const {
  auto [body, err] = recordBody(record, Time::Now());
  if (err) return err;
  // Encoded here, not in the M overload, because `$inc` has to be appended to the finished BSON
  // body. recordBody writes only `$set`, so the key can't occur twice.
  auto [f, fErr] = ToBson(filter);
  auto [b, bErr] = ToBson(body);
  if (fErr || bErr) return fErr ? fErr : bErr;
  if (increment != nullptr) {
    // Sent as it is: a record under its stored names with its own number types.
    bson_t inc;
    bson_append_document_begin(b.get(), "$inc", 4, &inc);
    Error incErr = AppendDocument(&inc, *increment);
    // The nested document is closed before the error is looked at: `b` may not be used, until
    // then, for anything else. On failure the half-filled body is dropped unsent.
    bson_append_document_end(b.get(), &inc);
    if (incErr) return incErr;
  }
  return findAndModifyInto(ctx, target, f, b, opts, true);
}

template <class T>
Error MongoTool::FindOneAndUpdate(const Context& ctx, T* target, const M& filter, M* update,
                                  const std::vector<FindOneAndUpdateOptions>& opts) const {
  // Tested first, since both the merge and the call below dereference the pointer.
  if (update == nullptr) return detail::absentUpdate();
  detail::mergeUpdatedAt(*update, Time::Now());
  return findAndModifyInto(ctx, target, filter, *update, opts, true);
}

template <class T>
Error MongoTool::FindOneAndUpdateReturnTiny(const Context& ctx, T* target, const M& filter, const M& update,
                                            bool after,
                                            const std::vector<FindOneAndUpdateOptions>& opts) const {
  std::vector<FindOneAndUpdateOptions> all = opts;
  // The caller's choice of `after` goes in behind the given options, so defaultAfter is false. The
  // update is sent without an added `updatedAt`, unlike in FindOneAndUpdate.
  all.push_back(
      FindOneAndUpdateOptions{.returnDocument = after ? ReturnDocument::After : ReturnDocument::Before});
  return findAndModifyInto(ctx, target, filter, update, std::move(all), false);
}

}  // namespace orvik::mongos
