// The collection tool's index creation and removal.
#include "common/mongos/internal/operation.hpp"
#include "common/mongos/mongo_tool.hpp"

#include <fmt/format.h>

namespace orvik::mongos {

namespace {

// MongoDB's default name: each key part as name_direction, joined by "_".
std::string indexName(const IndexModel& model) {
  // A name the caller set wins and is used as it stands.
  if (model.options && model.options->name) return *model.options->name;
  std::string name;
  // Keys {a: 1, b: -1} give "a_1_b_-1", and a string direction gives a name like "title_text". The
  // order of the keys shows in the name.
  for (const auto& [key, direction] : model.keys) {
    if (!name.empty()) name += "_";
    name += key + "_";
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, int32_t> || std::is_same_v<T, int64_t>) {
            name += std::to_string(v);
          } else if constexpr (std::is_same_v<T, double>) {
            name += fmt::format("{}", v);
          } else if constexpr (std::is_same_v<T, std::string>) {
            name += v;
          }
        },
        static_cast<const ValueVariant&>(direction));
  }
  return name;
}

// Goes by the store's code name alone. CreateIndex passes over errors with these two names and
// returns all others to its caller as failures.
bool isConflict(const Error& err) {
  return err.codeName() == "IndexKeySpecsConflict" || err.codeName() == "IndexOptionsConflict";
}

// The requested and the existing index as the store's message describes them ("... Requested
// index: {...}, existing index: {...}"); else the model's name and the whole message.
IndexConflict conflictOf(const Error& err, const IndexModel& model) {
  constexpr std::string_view kRequested = "Requested index: ", kExisting = ", existing index: ";
  const std::string& message = err.message();
  const auto requested = message.find(kRequested);
  // The second marker is looked for only from the first one on. In "Requested index: {a: 1},
  // existing index: {a: -1}" the first marker stands at 0 and is 17 long, the second stands at 23
  // and is 18 long, so the two parts are the 6 characters from 17 and the rest from 41.
  const auto existing = message.find(kExisting, requested == std::string::npos ? 0 : requested);
  if (requested == std::string::npos || existing == std::string::npos) return {indexName(model), message};
  const auto from = requested + kRequested.size();
  return {message.substr(from, existing - from), message.substr(existing + kExisting.size())};
}

}  // namespace

// Runs one finished command for createIndexes and DropIndex. Only success or failure comes back:
// the reply is used to build the error and then dropped.
Error MongoTool::writeCommand(const Context& ctx, const Bson& command) const {
  Operation op(ctx, collection(ctx, true), Serves::Writes);
  Command call{.command = command, .opts = Bson()};
  if (Error err = op.Begin(call.opts.get(), true)) return err;
  return op.Run<Command>(call, [](const Driver& d, Command& c) {
    bson_error_t error{};
    if (mongoc_collection_write_command_with_opts(d.collection(), c.command.get(), c.opts.get(),
                                                  c.reply.out(), &error)) {
      return Error{};
    }
    return d.Failed(error, c.reply.get());
  });
}

// Puts all models into one command, so the store answers for them together: either every name
// comes back, in the order of the models, or an error and no names.
Result<std::vector<std::string>> MongoTool::createIndexes(const Context& ctx,
                                                          const std::vector<IndexModel>& models) const {
  Bson indexes;
  std::vector<std::string> names;
  for (std::size_t i = 0; i < models.size(); ++i) {
    const IndexModel& model = models[i];
    // Nothing has been sent at this point, so one model without keys stops the whole request,
    // including the models before it.
    if (model.keys.empty()) return {{}, Error::Message("index model keys cannot be empty")};
    names.push_back(indexName(model));
    bson_t spec, keys;
    bson_append_document_begin(indexes.get(), std::to_string(i).c_str(), -1, &spec);
    bson_append_document_begin(&spec, "key", 3, &keys);
    // The error is held until both sub-documents are closed. libbson needs every begun document
    // ended before its parent is used again, so returning here would leave `indexes` half open.
    Error err = AppendDocument(&keys, model.keys);
    bson_append_document_end(&spec, &keys);
    BSON_APPEND_UTF8(&spec, "name", names.back().c_str());
    // Options that are not set stay out of the spec, while a `unique` set to false is still sent.
    if (model.options && model.options->unique) BSON_APPEND_BOOL(&spec, "unique", *model.options->unique);
    if (model.options && model.options->expireAfterSeconds) {
      BSON_APPEND_INT32(&spec, "expireAfterSeconds", *model.options->expireAfterSeconds);
    }
    bson_append_document_end(indexes.get(), &spec);
    if (err) return {{}, err};
  }
  Bson command;
  BSON_APPEND_UTF8(command.get(), "createIndexes", collName_.c_str());
  BSON_APPEND_ARRAY(command.get(), "indexes", indexes.get());
  if (Error err = writeCommand(ctx, command)) return {{}, err};
  return {std::move(names), {}};
}

// Conflicts are passed over here as well, but without a report: the caller can tell only from
// names missing in the result.
Result<std::vector<std::string>> MongoTool::CreateIndex(const Context& ctx,
                                                        const std::vector<IndexModel>& models) const {
  return CreateIndex(ctx, models, nullptr);
}

Result<std::vector<std::string>> MongoTool::CreateIndex(const Context& ctx,
                                                        const std::vector<IndexModel>& models,
                                                        std::vector<IndexConflict>* conflicts) const {
  auto [names, err] = createIndexes(ctx, models);
  if (!err) return {std::move(names), {}};
  if (!isConflict(err)) return {{}, err};
  // With a single model the failed request already tells which index conflicts, so a retry would
  // gain nothing. The conflict goes to `conflicts` and the call succeeds with no names. An empty
  // list has no front model to report.
  if (models.size() <= 1) {
    if (conflicts != nullptr && !models.empty()) conflicts->push_back(conflictOf(err, models.front()));
    return {{}, {}};
  }
  // The store refuses the whole request when one index conflicts; build the others one by one
  // so that a single old definition does not leave the rest of the collection unindexed.
  std::vector<std::string> created;
  // For models A, B and C with a conflict on B, the joint request fails, then A is created, B is
  // reported and C is created, and the result is the names of A and C.
  for (const IndexModel& model : models) {
    auto [one, oneErr] = createIndexes(ctx, {model});
    // Any other error ends the loop without names, yet the indexes created in earlier rounds stay
    // on the store.
    if (oneErr && !isConflict(oneErr)) return {{}, oneErr};
    if (oneErr && conflicts != nullptr) conflicts->push_back(conflictOf(oneErr, model));
    // After a conflict `one` is empty, so only indexes the store accepted add a name.
    created.insert(created.end(), one.begin(), one.end());
  }
  return {std::move(created), {}};
}

// Removes a single index by its name. The check below runs before a command is built, so "*" is
// never sent.
Error MongoTool::DropIndex(const Context& ctx, const std::string& name) const {
  // The server would read "*" as every index of the collection.
  if (name == "*") return Error::Message("multiple indexes would be dropped");
  Bson command;
  BSON_APPEND_UTF8(command.get(), "dropIndexes", collName_.c_str());
  BSON_APPEND_UTF8(command.get(), "index", name.c_str());
  return writeCommand(ctx, command);
}

}  // namespace orvik::mongos
