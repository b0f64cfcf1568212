// Stored field names (FN) and collection names (TN) of the package's collections.
#pragma once

#include <string_view>

namespace orvik::models::syncvip {

// Holds the field names and the collection name of "sync_vip" as compile-time text, so that code
// can write FN.SyncVip.Amount or TN.SyncVip instead of repeating literals. The views own no
// memory: they point at string literals, which live as long as the program.
struct TagSyncVip {
  std::string_view Amount;
  std::string_view AppId;
  std::string_view BlocDeduction;
  std::string_view BuyVIPType;
  std::string_view CreatedAt;
  std::string_view DeviceType;
  std::string_view DistrictCode;
  std::string_view ID;
  std::string_view IsDeduction;
  std::string_view IsDirect;
  std::string_view Money;
  std::string_view Name;
  std::string_view OID;
  std::string_view PlatformId;
  std::string_view PromCode;
  std::string_view Rate;
  std::string_view RegisterTime;
  std::string_view Repeat;
  std::string_view Status;
  std::string_view SuccessAt;
  std::string_view UID;
};

// The nested table can be handed to StoredNames as FN.SyncVip; that needs its members to stay
// string_view only, and their order becomes the order of the names.
struct FNTable {
  TagSyncVip SyncVip;
};

struct TNTable {
  std::string_view SyncVip;
};

// A new field needs a member above and an initialiser at the same place here, since designated
// initialisers follow declaration order.
inline constexpr FNTable FN{
    .SyncVip =
        {
            .Amount = "amount",
            .AppId = "appId",
            .BlocDeduction = "blocDeduction",
            .BuyVIPType = "buyVIPType",
            .CreatedAt = "createdAt",
            .DeviceType = "deviceType",
            .DistrictCode = "districtCode",
            .ID = "_id",
            .IsDeduction = "isDeduction",
            .IsDirect = "isDirect",
            .Money = "money",
            .Name = "name",
            .OID = "oid",
            .PlatformId = "platformId",
            .PromCode = "promCode",
            .Rate = "rate",
            .RegisterTime = "registerTime",
            .Repeat = "repeat",
            .Status = "status",
            .SuccessAt = "successAt",
            .UID = "uid",
        },
};

inline constexpr TNTable TN{
    .SyncVip = "sync_vip",
};

}  // namespace orvik::models::syncvip
