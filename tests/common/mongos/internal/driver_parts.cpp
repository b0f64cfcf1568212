// Compiled, never run: what a bounded call's driver part may touch is fixed by its type. Built
// as it stands, every part here owns its state. Built with ORVIK_BORROW, one part captures its
// caller's local and one state is a pointer to the caller's: neither may compile.
#include "common/mongos/internal/hand_over.hpp"
#include "common/mongos/internal/operation.hpp"

namespace orvik::mongos {

struct Counted {
  int n = 0;
};

Error runOwned(const Context& ctx, Operation& op) {
  Counted state;
  if (Error err = RunCall<Counted>(ctx, false, state, [](const Context&, Counted& s) {
        ++s.n;
        return Error{};
      })) {
    return err;
  }
  return op.Run<Counted>(state, [](const Driver&, Counted& s) {
    ++s.n;
    return Error{};
  });
}

#ifdef ORVIK_BORROW
Error runBorrowing(const Context& ctx, Operation& op) {
  int callers = 0;
  Counted state;
  (void)RunCall<Counted>(ctx, false, state, [&callers](const Context&, Counted& s) {
    s.n = callers;
    return Error{};
  });
  Counted* lent = &state;
  return op.Run<Counted*>(lent, [](const Driver&, Counted*& s) {
    ++s->n;
    return Error{};
  });
}
#endif

}  // namespace orvik::mongos
