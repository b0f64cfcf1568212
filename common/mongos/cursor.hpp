// A read the caller steps through itself, batch by batch, each step within a context of its own.
#pragma once

#include <bson/bson.h>

#include <memory>

#include "common/mongos/context.hpp"
#include "common/mongos/doc_ref.hpp"
#include "common/mongos/error.hpp"
#include "common/mongos/record.hpp"
#include "common/mongos/targets.hpp"

namespace orvik::mongos {

class MongoTool;

// The documents of a find, fetched from the store a batch at a time: a step that needs the next
// batch waits within the context it is given, and no longer. The cursor holds a client of its
// manager's pool until it has ended or is dropped; dropped before its end, it closes its cursor
// on the store, giving that a second at most. One thread at a time steps it; drop it before its
// manager is disconnected.
class DocCursor {
 public:
  DocCursor() = default;
  DocCursor(DocCursor&&) noexcept;
  DocCursor& operator=(DocCursor&&) noexcept;
  ~DocCursor();

  // The next document, valid until the next step; a null one at the end, or with the error that
  // ended the read (every later step gives it again). A context that has ended already fails
  // the step and leaves the cursor as it was.
  Result<DocRef> Next(const Context& ctx);

  struct State;

 private:
  friend class MongoTool;
  explicit DocCursor(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// The same, each document decoded into a T (a record, M or D).
template <class T>
class Cursor {
 public:
  Cursor() = default;
  explicit Cursor(DocCursor docs) : docs_(std::move(docs)) {}

  // True with the next document in `out`, false at the end; or the error that ended the read,
  // a document T cannot take included.
  Result<bool> Next(const Context& ctx, T* out) {
    if (out == nullptr) return {false, Error::Message("target must not be nil")};
    auto [ref, err] = docs_.Next(ctx);
    if (err || ref.doc == nullptr) return {false, err};
    if constexpr (Record<T>) {
      ResetRecord(*out);
    } else {
      *out = T{};
    }
    if (Error decodeErr = DecodeInto(ref.doc, out)) return {false, decodeErr};
    return {true, {}};
  }

 private:
  DocCursor docs_;
};

}  // namespace orvik::mongos
