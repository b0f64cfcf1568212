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
    return Error::Message(fmt::format("account {}: field \"{}\" holds {}: {}", idText(doc.get()), key,
                                      type, err.Text()));
  }
  return original;
}

Result<std::vector<TolmUser>> findPage(const mongos::Context& ctx, const mongos::M& filter,
                                       const mongos::FindOptions& page) {
  std::vector<TolmUser> users;
  Error err = dbUser->Find(ctx, &users, filter, {page});
  // A decode failure is an error of this layer's own; the store's errors carry its reply.
  if (err && err.kind() == Error::Kind::Client && err.Text().rfind("cannot decode", 0) == 0) {
    err = explainDecodeFailure(ctx, filter, page, err);
  }
  if (err) log::Error("model FindTolmUserInfo Find error", {log::E(err)});
  return {std::move(users), std::move(err)};
}

}  // namespace

Result<std::vector<TolmUser>> FindTolmUserInfo(const mongos::Context& ctx, int64_t skip, int64_t limit) {
  const mongos::M filter{{"_id", mongos::M{{"$lt", kUserIdBound}}}};
  return findPage(ctx, filter, mongos::FindOptions{.skip = skip, .limit = limit, .sort = kById});
}

Result<std::vector<TolmUser>> FindTolmUserInfoAfter(const mongos::Context& ctx, int64_t afterId,
                                                    int64_t limit) {
  const mongos::M filter{{"_id", mongos::M{{"$gt", afterId}, {"$lt", kUserIdBound}}}};
  return findPage(ctx, filter, mongos::FindOptions{.limit = limit, .sort = kById});
}

Error CheckAccount(const TolmUser& user) {
  if (user.Id < 0) {
    return Error::Message(fmt::format("account {}: field \"_id\" holds a negative number", user.Id));
  }
  const std::pair<const char*, const std::string*> copied[] = {
      {"regIp", &user.RegIp},   {"nickName", &user.NickName},         {"mobile", &user.Mobile},
      {"device", &user.Device}, {"agentInviteCode", &user.AgentInviteCode}, {"districtCode", &user.DistrictCode},
  };
  for (const auto& [key, text] : copied) {
    if (!bson_utf8_validate(text->data(), text->size(), false)) {
      return Error::Message(fmt::format("account {}: field \"{}\" holds a string that is not valid UTF-8",
                                        user.Id, key));
    }
  }
  return {};
}

}  // namespace orvik::model
