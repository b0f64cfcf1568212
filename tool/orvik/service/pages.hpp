// The accounts of a run, page by page: the first page by skip count, each later one after the
// last account read, read ahead from the user store while the caller works on the page before.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "common/mongos/context.hpp"
#include "common/mongos/error.hpp"
#include "tool/orvik/model/userinfo.hpp"

namespace orvik::service {

class PageWalk {
 public:
  // Once `stop` holds a signal number, a wait for a page ends at once.
  PageWalk(const mongos::Context& ctx, int64_t skip, int64_t pageSize, const std::atomic<int>* stop)
      : ctx_(ctx), skip_(skip), pageSize_(pageSize), stop_(stop) {}

  // Reads the first page, or takes the one read ahead. A failure is logged as the reads log it;
  // a stop while waiting abandons the read and is returned unlogged.
  mongos::Error Next();
  // Starts reading the page after this one: the current page stays as it is until Next.
  void ReadAhead();
  // Abandons a page being read ahead.
  void Discard() { ahead_.Discard(); }

  // True when the last Next ended with a stop, not with a page or a failure.
  bool stopped() const { return ahead_.Stopped(); }
  const std::vector<model::TolmUser>& users() const { return users_; }
  bool full() const { return static_cast<int64_t>(users_.size()) == pageSize_; }

 private:
  const mongos::Context& ctx_;
  int64_t skip_;
  int64_t pageSize_;
  const std::atomic<int>* stop_;
  bool first_ = true;
  // Its accounts keep their memory from page to page, swapped with the reader's.
  std::vector<model::TolmUser> users_;
  model::PageAhead ahead_;
};

}  // namespace orvik::service
