// Per-operation option sets of the collection tool. A list of sets merges field by field,
// later sets overriding earlier ones.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/mongos/bson.hpp"

namespace orvik::mongos {

namespace detail {
template <class T>
void mergeField(std::optional<T>& into, const std::optional<T>& from) {
  if (from) into = from;
}
}  // namespace detail

struct FindOptions {
  std::optional<int64_t> skip{};
  std::optional<int64_t> limit{};
  std::optional<D> sort{};
  std::optional<D> projection{};
  std::optional<int32_t> batchSize{};
  // How long each batch the store is asked for (the first and every further one) may take to
  // come, beside the whole read's context: a store that stops answering mid-stream ends the read
  // then, with kind DeadlineExceeded, however long the whole read may last.
  std::optional<std::chrono::milliseconds> batchTimeout{};

  void MergeFrom(const FindOptions& o) {
    detail::mergeField(skip, o.skip), detail::mergeField(limit, o.limit), detail::mergeField(sort, o.sort);
    detail::mergeField(projection, o.projection), detail::mergeField(batchSize, o.batchSize);
    detail::mergeField(batchTimeout, o.batchTimeout);
  }
};

struct FindOneOptions {
  std::optional<int64_t> skip{};
  std::optional<D> sort{};
  std::optional<D> projection{};

  void MergeFrom(const FindOneOptions& o) {
    detail::mergeField(skip, o.skip), detail::mergeField(sort, o.sort);
    detail::mergeField(projection, o.projection);
  }
};

struct AggregateOptions {
  std::optional<bool> allowDiskUse{};
  std::optional<int32_t> batchSize{};

  void MergeFrom(const AggregateOptions& o) {
    detail::mergeField(allowDiskUse, o.allowDiskUse), detail::mergeField(batchSize, o.batchSize);
  }
};

struct CountOptions {
  std::optional<int64_t> skip{};
  std::optional<int64_t> limit{};

  void MergeFrom(const CountOptions& o) {
    detail::mergeField(skip, o.skip), detail::mergeField(limit, o.limit);
  }
};

struct EstimatedCountOptions {
  std::optional<int64_t> maxTimeMS{};

  void MergeFrom(const EstimatedCountOptions& o) { detail::mergeField(maxTimeMS, o.maxTimeMS); }
};

struct DeleteOptions {
  std::optional<D> collation{};

  void MergeFrom(const DeleteOptions& o) { detail::mergeField(collation, o.collation); }
};

struct FindOneAndDeleteOptions {
  std::optional<D> sort{};
  std::optional<D> projection{};

  void MergeFrom(const FindOneAndDeleteOptions& o) {
    detail::mergeField(sort, o.sort), detail::mergeField(projection, o.projection);
  }
};

struct UpdateOptions {
  std::optional<bool> upsert{};

  void MergeFrom(const UpdateOptions& o) { detail::mergeField(upsert, o.upsert); }
};

enum class ReturnDocument { Before, After };

struct FindOneAndUpdateOptions {
  std::optional<ReturnDocument> returnDocument{};
  std::optional<bool> upsert{};
  std::optional<D> sort{};
  std::optional<D> projection{};

  void MergeFrom(const FindOneAndUpdateOptions& o) {
    detail::mergeField(returnDocument, o.returnDocument), detail::mergeField(upsert, o.upsert);
    detail::mergeField(sort, o.sort), detail::mergeField(projection, o.projection);
  }
};

struct BulkWriteOptions {
  std::optional<bool> ordered{};

  void MergeFrom(const BulkWriteOptions& o) { detail::mergeField(ordered, o.ordered); }
};

// One set from a list of sets, later ones overriding earlier ones.
template <class Options>
Options Merge(const std::vector<Options>& sets) {
  Options merged;
  for (const auto& set : sets) merged.MergeFrom(set);
  return merged;
}

// A paging request: page counted from 1, documents per page, optional sort.
struct PageAndSort {
  int64_t Page = 0;
  int64_t PageSize = 0;
  std::optional<M> Sort{};
};

// One index: ordered keys and optional options.
struct IndexOptions {
  std::optional<std::string> name{};
  std::optional<bool> unique{};
  std::optional<int32_t> expireAfterSeconds{};
};
struct IndexModel {
  D keys;
  std::optional<IndexOptions> options{};
};

}  // namespace orvik::mongos
