// What every model package shares: index declarations and bind-create-stop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/mongos/client.hpp"

namespace orvik::models {

using mongos::Context;
using mongos::D;
using mongos::IndexModel;
using mongos::MongoTool;

// Seconds after `createdAt` at which the expiring collections drop a document: five days.
inline constexpr int32_t kFiveDays = 432000;

// Index models as the packages declare them.
inline IndexModel Keys(D keys) { return IndexModel{std::move(keys), std::nullopt}; }
inline IndexModel Unique(D keys) {
  return IndexModel{std::move(keys), mongos::IndexOptions{.unique = true}};
}
inline IndexModel Expire(D keys, int32_t seconds) {
  return IndexModel{std::move(keys), mongos::IndexOptions{.expireAfterSeconds = seconds}};
}

// Formats a package's stop message from the error's text.
using StopMessage = std::function<std::string(const std::string& errText)>;

// "<collection> model set index err ==>[<err>]"
StopMessage FormA(std::string_view collection);
// "Model <collection> InitIndex error <err>"
StopMessage FormB(std::string_view collection);
// A package's own text with one "{}" where the error's text goes.
StopMessage FormC(std::string_view format);

// Writes the message and a newline to standard error and ends the process with status 2.
[[noreturn]] void StopRun(const std::string& message);

// Binds `tool` over the statistics store's manager and the collection, then creates the
// collection's indexes in one call; a failure stops the run with the package's message.
void BindAndIndex(std::shared_ptr<MongoTool>& tool, std::string_view collection,
                  const std::vector<IndexModel>& indexes, const Context& ctx,
                  const StopMessage& message);

}  // namespace orvik::models
