// The collection tool's listings: the distinct values of a field and the collection's indexes.
#include "common/mongos/internal/operation.hpp"
#include "common/mongos/mongo_tool.hpp"

namespace orvik::mongos {

// Runs the distinct command and returns the store's whole reply, having checked that it holds a
// "values" array. Distinct relies on that check when it walks the array.
Result<Bson> MongoTool::distinctReply(const Context& ctx, std::string_view field, const M& filter) const {
  if (field.empty()) return {Bson(), Error::Message("the distinct field must not be empty")};
  Operation op(ctx, collection(ctx));
  Command call{.command = Bson(), .opts = Bson()};
  BSON_APPEND_UTF8(call.command.get(), "distinct", collName_.c_str());
  // A string_view need not end in a NUL, so the field's length is passed along; 3 is the length of
  // "key".
  bson_append_utf8(call.command.get(), "key", 3, field.data(), static_cast<int>(field.size()));
  bson_t query;
  bson_append_document_begin(call.command.get(), "query", 5, &query);
  // An encoding error is kept until "query" is closed, because the parent command may not be
  // touched while a child document is open.
  Error encoded = AppendDocument(&query, filter);
  bson_append_document_end(call.command.get(), &query);
  if (encoded) return {Bson(), encoded};
  if (Error err = op.Begin(call.opts.get(), true)) return {Bson(), err};
  Error err = op.Run<Command>(call, [](const Driver& d, Command& c) {
    bson_error_t error{};
    if (mongoc_collection_read_command_with_opts(d.collection(), c.command.get(), nullptr, c.opts.get(),
                                                 c.reply.out(), &error)) {
      return Error{};
    }
    return d.Failed(error, c.reply.get());
  });
  if (err) return {Bson(), err};
  bson_iter_t values;
  // A field without values still gives an empty array, so a reply lacking the array is an error
  // and not an empty result.
  if (!bson_iter_init_find(&values, call.reply.get(), "values") || !BSON_ITER_HOLDS_ARRAY(&values)) {
    return {Bson(), Error::Message("the store's distinct reply holds no \"values\" array")};
  }
  return {std::move(call.reply), {}};
}

Result<std::vector<Value>> MongoTool::Distinct(const Context& ctx, std::string_view field,
                                               const M& filter) const {
  auto [reply, err] = distinctReply(ctx, field, filter);
  if (err) return {{}, err};
  std::vector<Value> out;
  bson_iter_t values, value;
  // The iterators point into `reply`, which has to stay alive until the last value is read.
  if (bson_iter_init_find(&values, reply.get(), "values") && bson_iter_recurse(&values, &value)) {
    while (bson_iter_next(&value)) out.push_back(ReadValue(&value));
  }
  return {std::move(out), {}};
}

namespace {

// Reads one entry of the index listing. The known fields are picked out by key, and `document`
// keeps the entry itself, so options without a member of their own can still be found there.
IndexSpec indexSpec(const bson_t* entry) {
  IndexSpec spec;
  spec.document = ReadD(entry);
  for (const Elem& field : spec.document) {
    if (field.key == "name" && field.value.AsString()) {
      spec.name = std::string(*field.value.AsString());
    } else if (field.key == "key" && field.value.Get<D>() != nullptr) {
      spec.keys = *field.value.Get<D>();
    } else if (field.key == "unique") {
      // Accepts a boolean or a number: true and 1 give true, 0 gives false, and a value that reads
      // as neither gives false.
      spec.unique = field.value.AsBool().value_or(field.value.AsInt64().value_or(0) != 0);
    } else if (field.key == "expireAfterSeconds") {
      spec.expireAfterSeconds = field.value.AsInt64();
    }
  }
  return spec;
}

}  // namespace

Result<std::vector<IndexSpec>> MongoTool::ListIndexes(const Context& ctx) const {
  Operation op(ctx, collection(ctx));
  // The callback captures nothing, so the options it needs and the specs it gathers travel
  // together in this struct.
  struct Listing {
    Bson opts;
    std::vector<IndexSpec> specs{};
  } call{.opts = Bson()};
  if (Error err = op.Begin(call.opts.get(), true)) return {{}, err};
  Error err = op.Run<Listing>(call, [](const Driver& d, Listing& l) {
    CursorPtr cursor(mongoc_collection_find_indexes_with_opts(d.collection(), l.opts.get()));
    // Each entry is turned into an IndexSpec at once, since the cursor's document is good only
    // until the cursor's next step.
    const DocFn keep = [&l](DocRef ref) {
      l.specs.push_back(indexSpec(ref.doc));
      return Error{};
    };
    return Drain(d.ctx, cursor.get(), false, Lent(keep));
  });
  // Specs gathered before a failure are dropped, so a partial list is never returned as a full
  // one.
  if (err) return {{}, err};
  return {std::move(call.specs), {}};
}

}  // namespace orvik::mongos
