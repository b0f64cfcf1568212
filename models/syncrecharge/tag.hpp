// Stored field names (FN) and collection names (TN) of the package's collections.
#pragma once

#include <string_view>

namespace orvik::models::syncrecharge {

// Gives the stored field names and the collection name as compile-time constants, which the
// package's declaration uses for its index and field list. The field table holds string_view
// members only, because StoredNames bit-casts it to an array: 21 members become 21 names, in the
// order declared here, starting with "appId".
struct TagSyncRechargeOrder {
  std::string_view AppId;
  std::string_view BlocDeduction;
  std::string_view CID;
  std::string_view ChannelName;
  std::string_view CreatedAt;
  std::string_view DevType;
  std::string_view DistrictCode;
  std::string_view ID;
  std::string_view IsDirect;
  std::string_view Money;
  std::string_view OrderId;
  std::string_view PayMoney;
  std::string_view PlatformId;
  std::string_view PromCode;
  std::string_view Rate;
  std::string_view RegisterTime;
  std::string_view Status;
  std::string_view SuccessAt;
  std::string_view SysType;
  std::string_view Type;
  std::string_view UserId;
};

struct FNTable {
  TagSyncRechargeOrder SyncRechargeOrder;
};

struct TNTable {
  std::string_view SyncRechargeOrder;
};

// Designated initialisers have to follow the members' declaration order; a member left out would
// be an empty name that StoredNames still lists.
inline constexpr FNTable FN{
    .SyncRechargeOrder =
        {
            .AppId = "appId",
            .BlocDeduction = "blocDeduction",
            .CID = "cid",
            .ChannelName = "channelName",
            .CreatedAt = "createdAt",
            .DevType = "devType",
            .DistrictCode = "districtCode",
            .ID = "_id",
            .IsDirect = "isDirect",
            .Money = "money",
            .OrderId = "orderId",
            .PayMoney = "payMoney",
            .PlatformId = "platformId",
            .PromCode = "promCode",
            .Rate = "rate",
            .RegisterTime = "registerTime",
            .Status = "status",
            .SuccessAt = "successAt",
            .SysType = "sysType",
            .Type = "type",
            .UserId = "userId",
        },
};

// Init and Bind open the collection under exactly this text, so changing it points them at another
// collection.
inline constexpr TNTable TN{
    .SyncRechargeOrder = "sync_rechagre",
};

}  // namespace orvik::models::syncrecharge
