// Per-operation option sets of the collection tool. A list of sets merges field by field,
// later sets overriding earlier ones.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "common/mongos/bson.hpp"

namespace orvik::mongos {

template <class T>
void mergeField(std::optional<T>& into, const std::optional<T>& from) {
  if (from) into = from;
}

struct FindOptions {
  std::optional<int64_t> skip;
  std::optional<int64_t> limit;
  std::optional<D> sort;
  std::optional<D> projection;
  std::optional<int32_t> batchSize;

  void MergeFrom(const FindOptions& o) {
    mergeField(skip, o.skip), mergeField(limit, o.limit), mergeField(sort, o.sort);
    mergeField(projection, o.projection), mergeField(batchSize, o.batchSize);
  }
};

struct FindOneOptions {
  std::optional<int64_t> skip;
  std::optional<D> sort;
  std::optional<D> projection;

  void MergeFrom(const FindOneOptions& o) {
    mergeField(skip, o.skip), mergeField(sort, o.sort), mergeField(projection, o.projection);
  }
};

struct AggregateOptions {
  std::optional<bool> allowDiskUse;
  std::optional<int32_t> batchSize;

  void MergeFrom(const AggregateOptions& o) {
    mergeField(allowDiskUse, o.allowDiskUse), mergeField(batchSize, o.batchSize);
  }
};

struct CountOptions {
  std::optional<int64_t> skip;
  std::optional<int64_t> limit;

  void MergeFrom(const CountOptions& o) { mergeField(skip, o.skip), mergeField(limit, o.limit); }
};

struct EstimatedCountOptions {
  std::optional<int64_t> maxTimeMS;

  void MergeFrom(const EstimatedCountOptions& o) { mergeField(maxTimeMS, o.maxTimeMS); }
};

struct DeleteOptions {
  std::optional<D> collation;

  void MergeFrom(const DeleteOptions& o) { mergeField(collation, o.collation); }
};

struct FindOneAndDeleteOptions {
  std::optional<D> sort;
  std::optional<D> projection;

  void MergeFrom(const FindOneAndDeleteOptions& o) {
    mergeField(sort, o.sort), mergeField(projection, o.projection);
  }
};

struct UpdateOptions {
  std::optional<bool> upsert;

  void MergeFrom(const UpdateOptions& o) { mergeField(upsert, o.upsert); }
};

enum class ReturnDocument { Before, After };

struct FindOneAndUpdateOptions {
  std::optional<ReturnDocument> returnDocument;
  std::optional<bool> upsert;
  std::optional<D> sort;
  std::optional<D> projection;

  void MergeFrom(const FindOneAndUpdateOptions& o) {
    mergeField(returnDocument, o.returnDocument), mergeField(upsert, o.upsert);
    mergeField(sort, o.sort), mergeField(projection, o.projection);
  }
};

struct BulkWriteOptions {
  std::optional<bool> ordered;

  void MergeFrom(const BulkWriteOptions& o) { mergeField(ordered, o.ordered); }
};

// One set from a list of sets, later ones overriding earlier ones.
template <class Options>
Options Merge(const std::vector<Options>& sets) {
  Options merged;
  for (const auto& set : sets) merged.MergeFrom(set);
  return merged;
}

}  // namespace orvik::mongos
