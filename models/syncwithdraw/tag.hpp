// Stored field names (FN) and collection names (TN) of the package's collections.
#pragma once

#include <string_view>

namespace orvik::models::syncwithdraw {

// Gives each stored field of a withdrawal document a named member, so that code can write
// FN.SyncWithdraw.UID instead of repeating "uid". The members are string_views and own no text, so
// they must be filled from text that outlives them, as the literals in FN do.
struct TagSyncWithdraw {
  std::string_view Act;
  std::string_view ActName;
  std::string_view AppId;
  std::string_view BlocDeduction;
  std::string_view CreatedAt;
  std::string_view DevID;
  std::string_view DeviceType;
  std::string_view DistrictCode;
  std::string_view ID;
  std::string_view IsDirect;
  std::string_view Money;
  std::string_view Name;
  std::string_view OID;
  std::string_view PayMoney;
  std::string_view PayType;
  std::string_view PlatformId;
  std::string_view PromCode;
  std::string_view RegisterTime;
  std::string_view Status;
  std::string_view SuccessAt;
  std::string_view UID;
  std::string_view UpdatedAt;
};

struct FNTable {
  TagSyncWithdraw SyncWithdraw;
};

struct TNTable {
  std::string_view SyncWithdraw;
};

// Designated initializers must follow the order of the struct's members. A member left out here
// would still compile and hold an empty name.
inline constexpr FNTable FN{
    .SyncWithdraw =
        {
            .Act = "act",
            .ActName = "actName",
            .AppId = "appId",
            .BlocDeduction = "blocDeduction",
            .CreatedAt = "createdAt",
            .DevID = "devID",
            .DeviceType = "deviceType",
            .DistrictCode = "districtCode",
            .ID = "_id",
            .IsDirect = "isDirect",
            .Money = "money",
            .Name = "name",
            .OID = "oid",
            .PayMoney = "payMoney",
            .PayType = "payType",
            .PlatformId = "platformId",
            .PromCode = "promCode",
            .RegisterTime = "registerTime",
            .Status = "status",
            .SuccessAt = "successAt",
            .UID = "uid",
            .UpdatedAt = "updatedAt",
        },
};

// A compile-time constant, so the name is ready when db in withdraw.cpp is initialized from it at
// program start.
inline constexpr TNTable TN{
    .SyncWithdraw = "sync_withdraw",
};

}  // namespace orvik::models::syncwithdraw
