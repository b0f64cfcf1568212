// Cursors the caller steps itself: the first batch within the opening's bounds, every later one
// within the step's own context.
#include "common/mongos/internal/operation.hpp"
#include "common/mongos/mongo_tool.hpp"

namespace orvik::mongos {

struct DocCursor::State {
  std::shared_ptr<Handle> handle;  // the client the cursor reads through, held until it ends
  Bson filter;
  Bson opts;
  CursorPtr cursor;
  const bson_t* first = nullptr;  // the first document, fetched when the cursor was opened
  bool pending = false;           // `first` is still to be handed out
  bool ended = false;
  Error err{};

  // The read's end: the error it ended with, if any; the cursor and the client go.
  void End(const Context& ctx) {
    ended = true;
    bson_error_t error{};
    const bson_t* reply = nullptr;
    if (cursor && mongoc_cursor_error_document(cursor.get(), &error, &reply))
      err = FailedWithin(ctx, error, reply);
    Close();
  }
  // Closes the cursor on the store, within a second.
  void Close() {
    if (cursor) {
      const Context closing = Context::Background().WithTimeout(std::chrono::seconds(1));
      BoundedCall bounded(closing);
      cursor.reset();
    }
    handle.reset();
  }
};

DocCursor::DocCursor(DocCursor&&) noexcept = default;
DocCursor& DocCursor::operator=(DocCursor&& other) noexcept {
  if (this != &other) {
    if (state_) state_->Close();
    state_ = std::move(other.state_);
  }
  return *this;
}

DocCursor::~DocCursor() {
  if (state_) state_->Close();
}

Result<DocRef> DocCursor::Next(const Context& ctx) {
  if (!state_) return {DocRef{nullptr}, Error{}};
  if (state_->ended) return {DocRef{nullptr}, state_->err};
  if (state_->pending) {
    state_->pending = false;
    return {DocRef{state_->first}, Error{}};
  }
  if (Error ended = ctx.Err()) return {DocRef{nullptr}, ended};
  const bson_t* doc = nullptr;
  bool more = false;
  {
    // The step's socket waits, a getMore's or a reconnection's, end with its context.
    BoundedCall bounded(ctx);
    more = mongoc_cursor_next(state_->cursor.get(), &doc);
  }
  if (more) return {DocRef{doc}, Error{}};
  state_->End(ctx);
  return {DocRef{nullptr}, state_->err};
}

Result<DocCursor> MongoTool::openDocs(const Context& ctx, const Bson& filter, const FindOptions& o) const {
  Operation op(ctx, collection(ctx));
  // The cursor's state outlives the call: the cursor steps on it later.
  auto state = std::make_shared<DocCursor::State>();
  bson_t* opts = state->opts.get();
  if (Error err = AppendFindOptions(opts, o)) return {DocCursor(), err};
  if (Error err = op.Begin(opts, true)) return {DocCursor(), err};
  state->handle = op.SharedHandle();
  state->filter = filter;
  // A call its caller left keeps the state, and with it the client, until it has ended.
  using Opening = std::shared_ptr<DocCursor::State>;
  Opening opening = state;
  Error ran = op.Run<Opening>(opening, [](const Driver& d, Opening& s) {
    s->cursor.reset(
        mongoc_collection_find_with_opts(d.collection(), s->filter.get(), s->opts.get(), nullptr));
    s->pending = mongoc_cursor_next(s->cursor.get(), &s->first);
    return Error{};
  });
  if (ran) return {DocCursor(), ran};
  if (!state->pending) {
    state->End(ctx);
    if (state->err) return {DocCursor(), state->err};
  }
  return {DocCursor(std::move(state)), Error{}};
}

}  // namespace orvik::mongos
