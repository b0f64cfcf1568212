#include "models/schema.hpp"

#include <fmt/format.h>

#include "common/mongos/mongo_tool.hpp"

namespace orvik::models {

std::string StopMessage::Format(const std::string& errText) const {
  switch (form) {
    case Form::SetIndexErr: return fmt::format("{} model set index err ==>[{}]", text, errText);
    case Form::InitIndexError: return fmt::format("Model {} InitIndex error {}", text, errText);
    case Form::Own: return fmt::format(fmt::runtime(text), errText);
  }
  return errText;
}

namespace {

mongos::IndexModel indexModel(const IndexSpec& spec) {
  mongos::D keys;
  keys.reserve(spec.keys.size());
  for (const IndexKey& key : spec.keys) keys.emplace_back(key.field, key.order);
  mongos::IndexModel model{std::move(keys), std::nullopt};
  if (spec.unique || spec.expireAfterSeconds) {
    model.options = mongos::IndexOptions{.unique = spec.unique ? std::optional(true) : std::nullopt,
                                         .expireAfterSeconds = spec.expireAfterSeconds};
  }
  return model;
}

}  // namespace

Error BindAndIndex(std::shared_ptr<MongoTool>& tool, const std::shared_ptr<Manager>& manager,
                   std::string_view collection, std::initializer_list<IndexSpec> indexes, const Context& ctx,
                   const StopMessage& message) {
  tool = mongos::New(manager, std::string(collection));
  std::vector<mongos::IndexModel> models;
  models.reserve(indexes.size());
  for (const IndexSpec& spec : indexes) models.push_back(indexModel(spec));
  auto [names, err] = tool->CreateIndex(ctx, models);
  if (err) return Error::Message(message.Format(err.Text()));
  return {};
}

Error BindAndIndex(std::shared_ptr<MongoTool>& tool, const std::shared_ptr<Manager>& manager,
                   std::string_view collection, std::initializer_list<IndexSpec> indexes,
                   const StopMessage& message) {
  return BindAndIndex(tool, manager, collection, indexes, Context::Background(), message);
}

}  // namespace orvik::models
