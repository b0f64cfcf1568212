// The accounts of a run, page by page: the first page by skip count, each later one after the
// last account read, read ahead from the user store while the caller works on the page before.
#pragma once

#include <cstdint>
#include <vector>

#include "common/mongos/context.hpp"
#include "common/mongos/error.hpp"
#include "tool/orvik/model/userinfo.hpp"

namespace orvik::service {

class PageWalk {
 public:
  PageWalk(const mongos::Context& ctx, int64_t skip, int64_t pageSize)
      : ctx_(ctx), skip_(skip), pageSize_(pageSize) {}

  // Reads the first page, or takes the one read ahead. A failure is logged as the reads log it.
  mongos::Error Next();
  // Starts reading the page after this one, into a list of its own: the current page stays as
  // it is until Next.
  void ReadAhead();
  // Waits for a page read ahead and drops it.
  void Discard() { ahead_.Discard(); }

  const std::vector<model::TolmUser>& users() const { return users_; }
  bool full() const { return static_cast<int64_t>(users_.size()) == pageSize_; }

 private:
  const mongos::Context& ctx_;
  int64_t skip_;
  int64_t pageSize_;
  bool first_ = true;
  // Both lists keep their accounts' memory from page to page.
  std::vector<model::TolmUser> users_, next_;
  model::PageAhead ahead_;
};

}  // namespace orvik::service
