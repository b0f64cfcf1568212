#include "models/schema.hpp"

#include <atomic>
#include <tuple>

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

std::atomic<int64_t> toleratedConflicts{0};

// How many times one collection's indexes are tried while primaries step down.
constexpr int kStepDownAttempts = 5;

// A refusal by a member that is, or has just stopped being, the primary: NotWritablePrimary,
// NotPrimaryNoSecondaryOk, PrimarySteppedDown, InterruptedDueToReplStateChange.
bool refusedByAFormerPrimary(const Error& err) {
  const auto code = err.code();
  return err.IsCommandError() && code && (*code == 10107 || *code == 13435 || *code == 189 || *code == 11602);
}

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

std::shared_ptr<MongoTool> Unbound(std::string_view package, std::string_view collection) {
  return MongoTool::Unbound(std::string(collection), fmt::format("{0}::Init() or {0}::Bind()", package));
}

namespace {

Error noManager(const PackageDecl& package) {
  return Error::Message(
      fmt::format("{0}: no store manager to bind to: set mongos::MgoManager to a connected "
                  "manager, or pass one to {0}::Init or {0}::Bind",
                  package.name));
}

}  // namespace

Error InitCollection(const PackageDecl& package, const CollectionDecl& collection, const Context& ctx,
                     const std::shared_ptr<Manager>& manager) {
  if (!manager) return noManager(package);
  std::shared_ptr<MongoTool>& tool = *collection.tool;
  tool = mongos::New(manager, std::string(collection.collection));
  std::vector<mongos::IndexModel> models;
  models.reserve(collection.indexes.size());
  for (const IndexSpec& spec : collection.indexes) models.push_back(indexModel(spec));
  std::vector<mongos::IndexConflict> conflicts;
  auto [names, err] = tool->CreateIndex(ctx, models, &conflicts);
  // A primary that steps down refuses the creation, which its successor takes a moment later:
  // the next attempt waits for a server that takes writes, within the context.
  for (int attempt = 1; err && refusedByAFormerPrimary(err) && attempt < kStepDownAttempts; ++attempt) {
    conflicts.clear();
    std::tie(names, err) = tool->CreateIndex(ctx, models, &conflicts);
  }
  if (err) {
    // The package's own words; an index set-up that its context ended still says so by its kind.
    const Error::Kind kind = err.IsContextEnded() ? err.kind() : Error::Kind::Client;
    return Error(kind, collection.message.Format(err.Text()));
  }
  // A conflict counts as done, yet the index the store keeps is not the one declared here.
  toleratedConflicts += static_cast<int64_t>(conflicts.size());
  for (const auto& conflict : conflicts) {
    log::Warn("index conflicts with an existing one, which stays",
              {log::Any("collection", collection.collection), log::Any("requested", conflict.requested),
               log::Any("existing", conflict.existing)});
  }
  return {};
}

int64_t ToleratedIndexConflicts() { return toleratedConflicts.load(); }

Error InitPackage(const PackageDecl& package, const Context& ctx, const std::shared_ptr<Manager>& manager) {
  for (const CollectionDecl& collection : package.collections) {
    if (Error err = InitCollection(package, collection, ctx, manager)) return err;
  }
  return {};
}

Error BindPackage(const PackageDecl& package, const std::shared_ptr<Manager>& manager) {
  if (!manager) return noManager(package);
  for (const CollectionDecl& collection : package.collections) {
    *collection.tool = mongos::New(manager, std::string(collection.collection));
  }
  return {};
}

}  // namespace orvik::models
