#include "tool/orvik/service/pages.hpp"

#include <utility>

namespace orvik::service {

mongos::Error PageWalk::Next() {
  if (first_) {
    first_ = false;
    return model::FindTolmUserInfo(ctx_, skip_, pageSize_, &users_);
  }
  mongos::Error err = ahead_.Take();
  std::swap(users_, next_);
  return err;
}

void PageWalk::ReadAhead() {
  if (!users_.empty()) ahead_.Start(ctx_, users_.back().Id, pageSize_, &next_);
}

}  // namespace orvik::service
