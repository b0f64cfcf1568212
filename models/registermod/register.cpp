/*
 * Stores registrations in "log_register" and answers which users of an application already have
 * one. Init or Bind has to run first, since the inserts and lookups all go through db. Records are
 * inserted either as a list or through a buffer that is filled record by record and then sent.
 * Both lookups read only userId and pass their errors through one helper, which names the
 * registration that could not be decoded.
 */
#include "models/registermod/register.hpp"

#include <fmt/format.h>

#include "common/log/log.hpp"
#include "common/mongos/context.hpp"
#include "common/mongos/mongo_tool.hpp"

namespace orvik::models::registermod {

std::shared_ptr<MongoTool> db = Unbound("registermod", "log_register");

const PackageDecl& Declaration() {
  // The meanings given to Described are matched to RegisterMod::kFields by position, 16 texts for
  // 16 fields: the tenth goes with dc, the tenth field. A field added in the middle needs its text
  // at the same place, or the later meanings shift by one.
  static const PackageDecl declaration{
      "registermod",
      {{.collection = "log_register",
        .indexes =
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
        .message = SetIndexErrMessage("log_register"),
        .tool = &db,
        .variable = "db",
        .record = "RegisterMod",
        .fields = StoredNames<RegisterMod>(),
        .described = Described<RegisterMod>({
            "the account's number (its `_id` in the user store)",
            "the application: 888 for the registrations the job copies",
            "the account's `device`",
            "the account's `device`, again",
            "the account's `mobile`",
            "the account's `regIp`, the address it registered from",
            "the account's `nickName`",
            "the account's `isDirect`",
            "the account's `districtCode`",
            "empty when the job copies it",
            "the parent promotion code (JSON name parentPromCode); empty when the job copies it",
            "the account's `agentInviteCode`",
            "the account's `createdAt`: when it was created",
            "whether the registration counts for a deduction; false when the job copies it",
            "the bloc flag, drawn for each account: set for about 40 %",
            "when the registration was stored",
        })}}};
  return declaration;
}

Error Init() { return Init(Context::Background()); }

Error Init(const Context& ctx, const std::shared_ptr<Manager>& manager) {
  return InitPackage(Declaration(), ctx, manager);
}

Error Bind(const std::shared_ptr<Manager>& manager) { return BindPackage(Declaration(), manager); }

namespace {

// Passes the error through unchanged and logs only when there is one, so the insert paths share
// one log text.
mongos::Error logged(mongos::Error err) {
  if (err) log::Error("channelCode AddManyRegisterCode InsertMany err", {log::E(err)});
  return err;
}

}  // namespace

// InsertMany returns a pair, of which only the error is kept.
mongos::Error AddManyRegisterCode(const Context& ctx, std::vector<RegisterMod>* records) {
  return logged(db->InsertMany(ctx, records).second);
}

// Nothing is sent to the store here; the record waits in the batch until AddManyRegisterCode is
// called with it.
mongos::Error AppendRegisterCode(mongos::InsertBuffer& batch, RegisterMod& record) {
  return logged(batch.Append(record));
}

mongos::Error AddManyRegisterCode(const Context& ctx, mongos::InsertBuffer& batch, int64_t* stored) {
  return logged(db->InsertBuffered(ctx, batch, stored));
}

namespace {

// The one-field record lets the lookups decode just the projected userId rather than a whole
// RegisterMod.
struct RegisteredUser {
  uint64_t UserId = 0;
  static constexpr auto kFields = std::tuple{Field("UserId", "userId", "userId", &RegisteredUser::UserId)};
};

// A stored registration that another tool wrote with a userId this job cannot read (a decimal,
// a text) is named by its _id. The lookups leave _id out, which keeps every page's reply small:
// only a failed one reads its range again with the ids, to find the registration that fails.
mongos::Error named(const Context& ctx, const mongos::M& filter, mongos::Error err) {
  // Success and failures other than decoding leave here untouched, so callers can wrap every Find
  // in this helper.
  if (!err.IsDecode()) return err;
  std::vector<mongos::Bson> docs;
  // The projection does not exclude _id, so the store returns it along with userId.
  const mongos::FindOptions withIds{.sort = mongos::D{{"userId", 1}}, .projection = mongos::D{{"userId", 1}}};
  // Reading raw documents keeps this second Find from stopping at the same undecodable value. If
  // it fails, or if every document decodes now, the first error is kept.
  if (!db->Find(ctx, &docs, filter, {withIds})) {
    for (const auto& doc : docs) {
      RegisteredUser user;
      // Decoding one document at a time ties the failure to its document; the first that fails
      // replaces the error and ends the search.
      if (mongos::Error failed = mongos::DecodeInto(doc.get(), &user)) {
        err = failed;
        break;
      }
    }
  }
  return err.Reworded(fmt::format("registration {} in \"{}\": field \"{}\" holds {}: {}",
                                  err.documentId().empty() ? "none" : err.documentId(), db->collName(),
                                  err.field(), err.foundType(), err.Text()));
}

}  // namespace

// Both ends are included: with first 100 and last 199 at most 100 numbers come back, as the unique
// index allows one registration per user and application. The list is returned beside the error,
// so check the error before taking a missing number as unregistered.
mongos::Result<std::vector<uint64_t>> RegisteredUsers(const Context& ctx, int32_t appId, uint64_t first,
                                                      uint64_t last) {
  std::vector<RegisteredUser> found;
  // BSON has no unsigned 64-bit integer, hence the casts; the bounds must not exceed the int64_t
  // maximum.
  const mongos::M filter{
      {"appId", appId},
      {"userId", mongos::M{{"$gte", static_cast<int64_t>(first)}, {"$lte", static_cast<int64_t>(last)}}}};
  // With _id left out, the index on userId and appId alone can answer the query, without fetching
  // documents.
  const mongos::FindOptions opts{.sort = mongos::D{{"userId", 1}},
                                 .projection = mongos::D{{"userId", 1}, {"_id", 0}}};
  mongos::Error err = named(ctx, filter, db->Find(ctx, &found, filter, {opts}));
  std::vector<uint64_t> ids;
  ids.reserve(found.size());
  for (const auto& r : found) ids.push_back(r.UserId);
  return {std::move(ids), std::move(err)};
}

// The bound itself is excluded: with users 5, 9 and 12 registered, bound 12 gives 9 and bound 5
// gives none.
mongos::Result<std::optional<uint64_t>> LastRegisteredUser(const Context& ctx, int32_t appId,
                                                           uint64_t bound) {
  std::vector<RegisteredUser> found;
  const mongos::M filter{{"appId", appId}, {"userId", mongos::M{{"$lt", static_cast<int64_t>(bound)}}}};
  // Descending order with a limit of one makes the first document the highest user below the
  // bound.
  const mongos::FindOptions opts{
      .limit = 1, .sort = mongos::D{{"userId", -1}}, .projection = mongos::D{{"userId", 1}, {"_id", 0}}};
  mongos::Error err = named(ctx, filter, db->Find(ctx, &found, filter, {opts}));
  // An empty result without an error means that no such user exists; with an error it says nothing
  // about the users.
  if (err || found.empty()) return {std::nullopt, std::move(err)};
  return {found.front().UserId, {}};
}

}  // namespace orvik::models::registermod
