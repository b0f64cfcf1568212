#include "tool/orvik/model/userinfo.hpp"

#include "common/log/log.hpp"

namespace orvik::model {

mongos::Result<std::vector<TolmUser>> FindTolmUserInfo(const mongos::Context& ctx,
                                                                 int64_t skip, int64_t limit) {
  std::vector<TolmUser> users;
  const mongos::M filter{{"_id", mongos::M{{"$lt", kUserIdBound}}}};
  const mongos::FindOptions page{.skip = skip, .limit = limit, .sort = mongos::D{{"_id", 1}}};
  mongos::Error err = dbUser->Find(ctx, &users, filter, {page});
  if (err) log::Error("model FindTolmUserInfo Find error", {log::E(err)});
  return {std::move(users), std::move(err)};
}

}  // namespace orvik::model
