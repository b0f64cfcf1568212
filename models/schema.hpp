// What every model package shares: declarations of what it stores, and binding and index creation. Kept
// light: a package's file sees neither the collection tool's templates nor the driver.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include "common/mongos/error.hpp"
#include "common/mongos/manager.hpp"
#include "common/mongos/timeval.hpp"

namespace orvik::mongos {
class MongoTool;
}  // namespace orvik::mongos

namespace orvik::models {

using mongos::Context;
using mongos::Error;
using mongos::Manager;
using mongos::MgoManager;
using mongos::MongoTool;

// Seconds after `createdAt` at which the expiring collections drop a document: five days.
inline constexpr int32_t kFiveDays = 432000;

// One key of an index: the stored field name and its order (1 ascending, -1 descending).
struct IndexKey {
  std::string_view field{};
  int32_t order{};
};

// One index as a package declares it.
struct IndexSpec {
  std::vector<IndexKey> keys{};
  bool unique = false;
  std::optional<int32_t> expireAfterSeconds{};
};

inline IndexSpec Keys(std::initializer_list<IndexKey> keys) { return IndexSpec{keys}; }
inline IndexSpec Unique(std::initializer_list<IndexKey> keys) { return IndexSpec{keys, true}; }
inline IndexSpec Expire(std::initializer_list<IndexKey> keys, int32_t seconds) {
  return IndexSpec{keys, false, seconds};
}

// A package's stop message: which text it makes and what fills it besides the error's text.
struct StopMessage {
  enum class Form {
    SetIndexErr,     // "<collection> model set index err ==>[<err>]"
    InitIndexError,  // "Model <collection> InitIndex error <err>"
    Own,             // the package's own text, with one "{}" where the error's text goes
  };
  Form form{};
  std::string_view text{};  // the collection, or the package's own text

  // The message for an error's text.
  std::string Format(const std::string& errText) const;
};

constexpr StopMessage SetIndexErrMessage(std::string_view collection) {
  return {StopMessage::Form::SetIndexErr, collection};
}
constexpr StopMessage InitIndexErrorMessage(std::string_view collection) {
  return {StopMessage::Form::InitIndexError, collection};
}
constexpr StopMessage OwnMessage(std::string_view format) { return {StopMessage::Form::Own, format}; }

// One collection as its package declares it: what the package's initialiser binds and creates.
struct CollectionDecl {
  std::string_view collection{};
  std::vector<IndexSpec> indexes{};  // in the order they are created
  StopMessage message{};
  std::shared_ptr<MongoTool>* tool{};  // the package variable that holds the collection's tool
  std::string_view variable{};         // that variable's name
  std::string_view record{};           // the package's record type for the collection, if it has one
  // The member of the package's name tables (FN for the stored fields, TN for the collection)
  // that names the collection, for a package that has tables instead of a record type.
  std::string_view names{};
  std::vector<std::string_view> fields{};  // the stored field names, in declaration order
  // What each stored field holds, where the package tells it: stored name, stored type and
  // meaning, in declaration order.
  std::vector<std::array<std::string_view, 3>> described{};
};

// What a model package stores.
struct PackageDecl {
  std::string_view name{};
  std::vector<CollectionDecl> collections{};  // in the order its Init binds them
};

// The stored names of a field-name table (a struct of text members only), in member order.
template <class Tag>
std::vector<std::string_view> StoredNames(const Tag& tag) {
  static_assert(sizeof(Tag) % sizeof(std::string_view) == 0, "a field-name table holds texts only");
  const auto names = std::bit_cast<std::array<std::string_view, sizeof(Tag) / sizeof(std::string_view)>>(tag);
  return {names.begin(), names.end()};
}

// The stored names of a record's fields, in declaration order.
template <class R>
std::vector<std::string_view> StoredNames() {
  std::vector<std::string_view> names;
  std::apply([&](const auto&... field) { (names.push_back(field.stored), ...); }, R::kFields);
  return names;
}

// How a record member of type T is stored, as a reader of the store sees it.
template <class T>
constexpr std::string_view StoredType() {
  if constexpr (std::is_same_v<T, bool>)
    return "boolean";
  else if constexpr (std::is_same_v<T, int32_t>)
    return "32-bit integer";
  else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t>)
    return "64-bit integer";
  else if constexpr (std::is_same_v<T, std::string>)
    return "string";
  else if constexpr (std::is_same_v<T, mongos::Time>)
    return "date (UTC, milliseconds)";
  else
    return "value";
}

// A record's stored fields with their stored types and the meanings given, in declaration order
// (one meaning per field).
template <class R>
std::vector<std::array<std::string_view, 3>> Described(const std::vector<std::string_view>& meanings) {
  std::vector<std::array<std::string_view, 3>> out;
  std::apply(
      [&](const auto&... field) {
        (out.push_back({field.stored, StoredType<typename std::decay_t<decltype(field)>::Type>(),
                        out.size() < meanings.size() ? meanings[out.size()] : std::string_view()}),
         ...);
      },
      R::kFields);
  return out;
}

// A tool for a package variable before its package binds it: every operation returns an error
// naming the collection and the package's Init and Bind.
std::shared_ptr<MongoTool> Unbound(std::string_view package, std::string_view collection);

// Binds the collection's tool over the manager and creates the collection's indexes in one call,
// within the context. A failure of the creation is returned as an error whose text is the
// collection's stop message; a missing manager as an error naming MgoManager.
Error InitCollection(const PackageDecl& package, const CollectionDecl& collection, const Context& ctx,
                     const std::shared_ptr<Manager>& manager);
// How many requested indexes conflicted with an existing one, which stayed, since the process
// started (each is logged as it happens).
int64_t ToleratedIndexConflicts();

// InitCollection for each of the package's collections in order, up to the first failure.
Error InitPackage(const PackageDecl& package, const Context& ctx, const std::shared_ptr<Manager>& manager);
// Binds each of the package's collections over the manager without touching the store.
Error BindPackage(const PackageDecl& package, const std::shared_ptr<Manager>& manager);

}  // namespace orvik::models
