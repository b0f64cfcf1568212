// What every model package shares: index declarations and bind-and-index. Kept light: a
// package's file sees neither the collection tool's templates nor the driver.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/mongos/error.hpp"
#include "common/mongos/manager.hpp"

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
  std::string_view field;
  int32_t order;
};

// One index as a package declares it; its keys live as long as the call that takes it.
struct IndexSpec {
  std::initializer_list<IndexKey> keys;
  bool unique = false;
  std::optional<int32_t> expireAfterSeconds;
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
  Form form;
  std::string_view text;  // the collection, or the package's own text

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

// Binds `tool` over the manager and the collection, then creates the collection's indexes in
// one call, within the context (or none). A failure is returned as an error whose text is the
// package's stop message.
Error BindAndIndex(std::shared_ptr<MongoTool>& tool, const std::shared_ptr<Manager>& manager,
                   std::string_view collection, std::initializer_list<IndexSpec> indexes, const Context& ctx,
                   const StopMessage& message);
Error BindAndIndex(std::shared_ptr<MongoTool>& tool, const std::shared_ptr<Manager>& manager,
                   std::string_view collection, std::initializer_list<IndexSpec> indexes,
                   const StopMessage& message);

}  // namespace orvik::models
