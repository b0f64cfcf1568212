/*
 * Pages through the accounts, by skip count first and by last Id afterwards.
 */
#include "tool/orvik/service/pages.hpp"

namespace orvik::service {

mongos::Error PageWalk::Next() {
  if (first_) {
    first_ = false;
    ahead_.StartFirst(ctx_, skip_, pageSize_);
  }
  return ahead_.Take(&users_, stop_);
}

void PageWalk::ReadAhead() {
  // An empty page has no last Id to continue from.
  if (!users_.empty()) ahead_.Start(ctx_, users_.back().Id, pageSize_);
}

}  // namespace orvik::service
