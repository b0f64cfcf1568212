#include "models/schema.hpp"

#include <fmt/format.h>

#include "common/log/log.hpp"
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
  std::vector<mongos::IndexConflict> conflicts;
  auto [names, err] = tool->CreateIndex(ctx, models, &conflicts);
  if (err) return Error::Message(message.Format(err.Text()));
  // A conflict counts as done, yet the index the store keeps is not the one declared here.
  for (const auto& conflict : conflicts) {
    log::Warn("index conflicts with an existing one, which stays",
              {log::Any("collection", collection), log::Any("requested", conflict.requested),
               log::Any("existing", conflict.existing)});
  }
  return {};
}

Error BindAndIndex(std::shared_ptr<MongoTool>& tool, const std::shared_ptr<Manager>& manager,
                   std::string_view collection, std::initializer_list<IndexSpec> indexes,
                   const StopMessage& message) {
  return BindAndIndex(tool, manager, collection, indexes, Context::Background(), message);
}

}  // namespace orvik::models
