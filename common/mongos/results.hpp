// What the collection tool's writes return, and the write models of a bulk write.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "common/mongos/bson.hpp"

namespace orvik::mongos {

struct UpdateResult {
  int64_t MatchedCount = 0;
  int64_t ModifiedCount = 0;
  int64_t UpsertedCount = 0;
  std::optional<Value> UpsertedID{};
};

// An index as the store lists it (ListIndexes).
struct IndexSpec {
  std::string name{};
  D keys{};  // in the index's own order
  bool unique = false;
  std::optional<int64_t> expireAfterSeconds{};
  D document{};  // the whole entry, with what the fields above leave out (partial filter, collation...)
};

// Write models of BulkWrite.
struct InsertOneModel {
  Bson document{};
};
struct UpdateOneModel {
  Bson filter{};
  Bson update{};
  bool upsert = false;
};
struct UpdateManyModel {
  Bson filter{};
  Bson update{};
  bool upsert = false;
};
struct ReplaceOneModel {
  Bson filter{};
  Bson replacement{};
  bool upsert = false;
};
struct DeleteOneModel {
  Bson filter{};
};
struct DeleteManyModel {
  Bson filter{};
};
using WriteModel = std::variant<InsertOneModel, UpdateOneModel, UpdateManyModel, ReplaceOneModel,
                                DeleteOneModel, DeleteManyModel>;

// An index the store already had otherwise than requested: a conflict that CreateIndex counts
// as done. Both are the store's own descriptions where its message gives them.
struct IndexConflict {
  std::string requested{};
  std::string existing{};
};

struct BulkWriteResult {
  int64_t InsertedCount = 0;
  int64_t MatchedCount = 0;
  int64_t ModifiedCount = 0;
  int64_t DeletedCount = 0;
  int64_t UpsertedCount = 0;
  std::map<int64_t, Value> UpsertedIDs{};  // by model index
};

}  // namespace orvik::mongos
