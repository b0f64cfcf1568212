// Model package of the registration log "log_register".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/mongos/record.hpp"
#include "models/schema.hpp"

namespace orvik::mongos {
class InsertBuffer;
}  // namespace orvik::mongos

namespace orvik::models::registermod {

using mongos::Field;
using mongos::Time;

// One registration: a user of an application, with device, address and promotion data.
struct RegisterMod {
  uint64_t UserId = 0;
  int32_t AppId = 0;
  std::string SysType;
  std::string DevType;
  std::string Mobile;
  std::string IP;
  std::string Name;
  bool IsDirect = false;
  std::string DistrictCode;
  std::string DC;
  std::string ParentPromCode;
  std::string PromCode;
  Time RegisterTime;
  bool IsDeduction = false;
  bool BlocDeduction = false;
  Time CreatedAt;

  static constexpr auto kFields = std::tuple{
      Field("UserId", "userId", "userId", &RegisterMod::UserId),
      Field("AppId", "appId", "appId", &RegisterMod::AppId),
      Field("SysType", "sysType", "sysType", &RegisterMod::SysType),
      Field("DevType", "devType", "devType", &RegisterMod::DevType),
      Field("Mobile", "mobile", "mobile", &RegisterMod::Mobile),
      Field("IP", "ip", "ip", &RegisterMod::IP, mongos::kJsonOmitEmpty),
      Field("Name", "name", "name", &RegisterMod::Name),
      Field("IsDirect", "isDirect", "isDirect", &RegisterMod::IsDirect),
      Field("DistrictCode", "districtCode", "districtCode", &RegisterMod::DistrictCode),
      Field("DC", "dc", "dc", &RegisterMod::DC),
      Field("ParentPromCode", "promSeqe", "parentPromCode", &RegisterMod::ParentPromCode,
            mongos::kJsonOmitEmpty),
      Field("PromCode", "promCode", "promCode", &RegisterMod::PromCode, mongos::kJsonOmitEmpty),
      Field("RegisterTime", "registerTime", "registerTime", &RegisterMod::RegisterTime),
      Field("IsDeduction", "isDeduction", "isDeduction", &RegisterMod::IsDeduction),
      Field("BlocDeduction", "blocDeduction", "blocDeduction", &RegisterMod::BlocDeduction),
      Field("CreatedAt", "createdAt", "", &RegisterMod::CreatedAt),
  };
};

// The collection's tool, set by Init or Bind; until then each of its operations returns an
// error naming them.
extern std::shared_ptr<MongoTool> db;

// Binds "log_register" and creates its ten indexes; returns the stop message of a failure.
Error Init();
// As Init, within the context, over the manager (the statistics store's by default); returns the
// stop message of a failed creation, or an error naming MgoManager when there is no manager.
Error Init(const Context& ctx, const std::shared_ptr<Manager>& manager = MgoManager);
// Binds the package's collections over the manager without touching the store, for a job that
// only reads them or whose indexes are made elsewhere.
Error Bind(const std::shared_ptr<Manager>& manager = MgoManager);
// What the package stores: its collections, their indexes and, where it has them, its records'
// stored fields.
const PackageDecl& Declaration();

// Stamps each record's CreatedAt and inserts the list as one ordered batch. A failure is
// logged as "channelCode AddManyRegisterCode InsertMany err" and returned.
mongos::Error AddManyRegisterCode(const Context& ctx, std::vector<RegisterMod>* records);

// Stamps the record's CreatedAt and encodes it into the batch, as AddManyRegisterCode's insert
// does; a failure is logged as AddManyRegisterCode logs it and returned.
mongos::Error AppendRegisterCode(mongos::InsertBuffer& batch, RegisterMod& record);
// As AddManyRegisterCode, for the records appended to the batch, which it then clears.
// `stored`, when given, counts the records stored, after a failure too.
mongos::Error AddManyRegisterCode(const Context& ctx, mongos::InsertBuffer& batch, int64_t* stored = nullptr);

// The users numbered from `first` to `last` that already have a registration for the
// application, ascending.
mongos::Result<std::vector<uint64_t>> RegisteredUsers(const Context& ctx, int32_t appId, uint64_t first,
                                                      uint64_t last);

// The highest user numbered below `bound` that has a registration for the application; none
// when no such user has one. One lookup on the unique index of userId and appId.
mongos::Result<std::optional<uint64_t>> LastRegisteredUser(const Context& ctx, int32_t appId, uint64_t bound);

}  // namespace orvik::models::registermod
