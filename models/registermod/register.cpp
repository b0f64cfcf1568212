#include "models/registermod/register.hpp"

#include "common/mongos/mongo_tool.hpp"

#include <fmt/format.h>

#include "common/log/log.hpp"

namespace orvik::models::registermod {

std::shared_ptr<MongoTool> db;

Error Init() {
  return BindAndIndex(
      db, MgoManager, "log_register",
      {
          Unique({{"userId", 1}, {"appId", 1}}),
          Keys({{"appId", 1}}),
          Keys({{"appId", 1}, {"registerTime", 1}}),
          Keys({{"appId", 1}, {"registerTime", 1}, {"sysType", 1}}),
          Keys({{"appId", 1}, {"registerTime", -1}, {"isDeduction", 1}, {"blocDeduction", -1}}),
          Keys({{"appId", 1}, {"registerTime", -1}, {"isDeduction", 1}}),
          Keys({{"isDeduction", -1}, {"registerTime", -1}}),
          Keys({{"appId", 1}, {"districtCode", 1}, {"registerTime", 1}}),
          Keys({{"appId", 1}, {"promCode", 1}}),
          Keys({{"appId", 1}, {"promSeqe", 1}, {"registerTime", -1}}),
      },
      SetIndexErrMessage("log_register"));
}

void Bind() { db = mongos::New(MgoManager, "log_register"); }

namespace {

mongos::Error logged(mongos::Error err) {
  if (err) log::Error("channelCode AddManyRegisterCode InsertMany err", {log::E(err)});
  return err;
}

}  // namespace

mongos::Error AddManyRegisterCode(const Context& ctx, std::vector<RegisterMod>* records) {
  return logged(db->InsertMany(ctx, records).second);
}

mongos::Error AppendRegisterCode(mongos::InsertBuffer& batch, RegisterMod& record) {
  return logged(batch.Append(record));
}

mongos::Error AddManyRegisterCode(const Context& ctx, mongos::InsertBuffer& batch) {
  return logged(db->InsertBuffered(ctx, batch));
}

namespace {

struct RegisteredUser {
  uint64_t UserId = 0;
  static constexpr auto kFields = std::tuple{Field("UserId", "userId", "userId", &RegisteredUser::UserId)};
};

// Which stored registration another tool wrote with a userId this job cannot read (a decimal,
// a text), named by its _id: read again whole, which only a failed lookup pays for.
mongos::Error explainDecodeFailure(const Context& ctx, const mongos::M& filter, mongos::Error original) {
  std::vector<mongos::Bson> docs;
  if (db->Find(ctx, &docs, filter)) return original;
  for (const auto& doc : docs) {
    RegisteredUser user;
    if (mongos::Error err = mongos::DecodeRecord(doc.get(), &user)) {
      bson_iter_t id, userId;
      const std::string idText = bson_iter_init_find(&id, doc.get(), "_id") ? mongos::ValueJson(&id) : "none";
      const std::string_view type = bson_iter_init_find(&userId, doc.get(), "userId")
                                        ? mongos::BsonTypeName(bson_iter_type(&userId))
                                        : "nothing";
      return mongos::Error::Decode(fmt::format("registration {} in \"{}\": field \"userId\" holds {}: {}",
                                               idText, db->collName(), type, err.Text()));
    }
  }
  return original;
}

}  // namespace

mongos::Result<std::vector<uint64_t>> RegisteredUsers(const Context& ctx, int32_t appId, uint64_t first,
                                                      uint64_t last) {
  std::vector<RegisteredUser> found;
  const mongos::M filter{
      {"appId", appId},
      {"userId", mongos::M{{"$gte", static_cast<int64_t>(first)}, {"$lte", static_cast<int64_t>(last)}}}};
  const mongos::FindOptions opts{.sort = mongos::D{{"userId", 1}},
                                 .projection = mongos::D{{"userId", 1}, {"_id", 0}}};
  mongos::Error err = db->Find(ctx, &found, filter, {opts});
  if (err.IsDecode()) err = explainDecodeFailure(ctx, filter, err);
  std::vector<uint64_t> ids;
  ids.reserve(found.size());
  for (const auto& r : found) ids.push_back(r.UserId);
  return {std::move(ids), std::move(err)};
}

}  // namespace orvik::models::registermod
