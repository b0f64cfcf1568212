#include "tool/orvik/model/userinfo.hpp"

#include <bson/bson.h>

#include <fmt/format.h>

#include "common/log/log.hpp"

namespace orvik::model {

using mongos::Result;

namespace {

using mongos::Error;

const mongos::D kById{{"_id", 1}};

std::string idText(const bson_t* doc) {
  bson_iter_t iter;
  if (!bson_iter_init_find(&iter, doc, "_id")) return "without _id";
  mongos::Value id = mongos::ReadValue(&iter);
  if (id.Is<int64_t>()) return std::to_string(id.As<int64_t>());
  if (id.Is<int32_t>()) return std::to_string(id.As<int32_t>());
  if (id.Is<std::string>()) return id.As<std::string>();
  return fmt::format("with _id of type {}", mongos::BsonTypeName(bson_iter_type(&iter)));
}

// Which account of a page failed to decode, and why: the page is read again as plain
// documents, which only a failed read pays for.
Error explainDecodeFailure(const mongos::Context& ctx, const mongos::M& filter,
                           const mongos::FindOptions& page, Error original) {
  std::vector<mongos::Bson> docs;
  if (dbUser->Find(ctx, &docs, filter, {page})) return original;
  for (const auto& doc : docs) {
    TolmUser user;
    std::string_view key;
    Error err = mongos::DecodeRecord(doc.get(), &user, &key);
    if (!err) continue;
    bson_iter_t iter;
    const char* type = bson_iter_init_find(&iter, doc.get(), std::string(key).c_str())
                           ? mongos::BsonTypeName(bson_iter_type(&iter)).data()
                           : "nothing";
    return Error::Message(
        fmt::format("account {}: field \"{}\" holds {}: {}", idText(doc.get()), key, type, err.Text()));
  }
  return original;
}

Error readPage(const mongos::Context& ctx, const mongos::M& filter, const mongos::FindOptions& page,
               std::vector<TolmUser>* users) {
  Error err = dbUser->FindReusing(ctx, users, filter, {page});
  if (err.IsDecode()) {
    err = explainDecodeFailure(ctx, filter, page, err);
  }
  return err;
}

Error logged(Error err) {
  if (err) log::Error("model FindTolmUserInfo Find error", {log::E(err)});
  return err;
}

Error findPage(const mongos::Context& ctx, const mongos::M& filter, const mongos::FindOptions& page,
               std::vector<TolmUser>* users) {
  return logged(readPage(ctx, filter, page, users));
}

mongos::M pageFilter() { return mongos::M{{"_id", mongos::M{{"$lt", kUserIdBound}}}}; }
mongos::M afterFilter(int64_t afterId) {
  return mongos::M{{"_id", mongos::M{{"$gt", afterId}, {"$lt", kUserIdBound}}}};
}

}  // namespace

Result<std::vector<TolmUser>> FindTolmUserInfo(const mongos::Context& ctx, int64_t skip, int64_t limit) {
  std::vector<TolmUser> users;
  Error err = FindTolmUserInfo(ctx, skip, limit, &users);
  if (err) users.clear();
  return {std::move(users), std::move(err)};
}

Result<std::vector<TolmUser>> FindTolmUserInfoAfter(const mongos::Context& ctx, int64_t afterId,
                                                    int64_t limit) {
  std::vector<TolmUser> users;
  Error err = FindTolmUserInfoAfter(ctx, afterId, limit, &users);
  if (err) users.clear();
  return {std::move(users), std::move(err)};
}

Error FindTolmUserInfo(const mongos::Context& ctx, int64_t skip, int64_t limit,
                       std::vector<TolmUser>* users) {
  return findPage(ctx, pageFilter(), mongos::FindOptions{.skip = skip, .limit = limit, .sort = kById}, users);
}

Error FindTolmUserInfoAfter(const mongos::Context& ctx, int64_t afterId, int64_t limit,
                            std::vector<TolmUser>* users) {
  return findPage(ctx, afterFilter(afterId), mongos::FindOptions{.limit = limit, .sort = kById}, users);
}

mongos::Result<int64_t> CountTolmUsers(const mongos::Context& ctx) {
  return dbUser->Count(ctx, pageFilter());
}

PageAhead::~PageAhead() { Discard(); }

void PageAhead::Start(const mongos::Context& ctx, int64_t afterId, int64_t limit,
                      std::vector<TolmUser>* users) {
  Discard();
  err_ = {};
  // The context is copied: the caller's may be gone before the read ends.
  reader_ = std::thread([this, ctx, afterId, limit, users] {
    err_ = readPage(ctx, afterFilter(afterId), mongos::FindOptions{.limit = limit, .sort = kById}, users);
  });
}

Error PageAhead::Take() {
  if (!reader_.joinable()) return Error::Message("no page is being read ahead");
  reader_.join();
  return logged(std::move(err_));
}

void PageAhead::Discard() {
  if (reader_.joinable()) reader_.join();
}

Error CheckAccount(const TolmUser& user) {
  if (user.Id < 0) {
    return Error::Message(fmt::format("account {}: field \"_id\" holds a negative number", user.Id));
  }
  const std::pair<const char*, const std::string*> copied[] = {
      {"regIp", &user.RegIp},
      {"nickName", &user.NickName},
      {"mobile", &user.Mobile},
      {"device", &user.Device},
      {"agentInviteCode", &user.AgentInviteCode},
      {"districtCode", &user.DistrictCode},
  };
  for (const auto& [key, text] : copied) {
    if (!bson_utf8_validate(text->data(), text->size(), false)) {
      return Error::Message(
          fmt::format("account {}: field \"{}\" holds a string that is not valid UTF-8", user.Id, key));
    }
  }
  return {};
}

}  // namespace orvik::model
