// Stored field names (FN) and collection names (TN) of the package's collections.
#pragma once

#include <string_view>

namespace orvik::models::channelmod {

// Keys of a "channel_info" record: each member holds the name under which a document stores the
// field, not the field's value. The members stand in alphabetical order, and FN.ChannelInfo has to
// name them in that same order, since C++ designated initialisers must follow declaration order. A
// new field therefore goes into the same position in both places.
struct TagChannelInfo {
  // Plural here, stored as "appIds", while the rule, stat and settlement records use a singular
  // AppId stored as "appId"; a filter built with the wrong one matches a field that these records
  // do not name.
  std::string_view AppIds;
  std::string_view Channel;
  std::string_view ChildCount;
  std::string_view CreatedAt;
  // Stored as "_id", MongoDB's primary key: the store keeps its own unique index on it, and the
  // value cannot change once the document is inserted.
  std::string_view ID;
  std::string_view Lock;
  std::string_view Mobile;
  std::string_view ParentChannel;
  std::string_view Password;
  std::string_view Remark;
  std::string_view ShowMagic;
  std::string_view Status;
  std::string_view Token;
  std::string_view Type;
  std::string_view UpdatedAt;
  std::string_view UserName;
};

// Keys of a deduction rule. The records live in "channel_app_deduction", a name that does not
// follow from the type's, so take the collection from TN.ChannelDeductionRule rather than deriving
// it.
struct TagChannelDeductionRule {
  std::string_view AppId;
  std::string_view AppName;
  // The one member of this type whose key differs from its name in more than case or the "_id"
  // form: it is stored as "deductionAt". A query on "beginTime" would raise no error and simply
  // find no such field.
  std::string_view BeginTime;
  std::string_view CPAPrice;
  std::string_view CPSBegin;
  std::string_view CPSDeductionRate;
  std::string_view CPSRate;
  std::string_view Channel;
  std::string_view CreatedAt;
  // Fifth, First, Fourth, Second and Third are declared alphabetically, not by rank, so code that
  // walks the members in declaration order meets "fifth" before "first".
  std::string_view Fifth;
  std::string_view First;
  std::string_view Fourth;
  std::string_view ID;
  std::string_view LandingPage;
  std::string_view Second;
  std::string_view Settlement;
  std::string_view SettlementTime;
  std::string_view Third;
  std::string_view TodayDeduction;
  std::string_view TodayTime;
  std::string_view UpdatedAt;
};

// Keys of a "channel_stat" record. It has the 27 keys of TagChannelSettlement, spelled the same,
// plus the three retain rates. The two are separate types all the same, so a field added to both
// kinds of record needs a member and an initialiser in each.
struct TagChannelStat {
  std::string_view AndroidRechargeAmount;
  std::string_view AndroidVisitCount;
  std::string_view AppId;
  std::string_view Channel;
  std::string_view CreatedAt;
  // The three retain rates exist only here; code shared between stat and settlement records cannot
  // rely on them, because TagChannelSettlement has no such members.
  std::string_view Day1RetainRate;
  std::string_view Day3RetainRate;
  std::string_view Day7RetainRate;
  std::string_view DirectAmount;
  std::string_view DirectVisitCount;
  std::string_view FissionAmount;
  std::string_view FissionVisitCount;
  std::string_view ID;
  std::string_view IosRechargeAmount;
  std::string_view IosVisitCount;
  std::string_view LandPageVisitCount;
  std::string_view NewAndroidCount;
  std::string_view NewDeductionCount;
  std::string_view NewDirectCount;
  std::string_view NewFissionCount;
  std::string_view NewIosCount;
  std::string_view NewRechargeAmount;
  std::string_view ParentChannel;
  std::string_view SumDate;
  std::string_view Type;
  std::string_view UpdatedAt;
  std::string_view UserName;
  std::string_view VipPayCoin;
  std::string_view VipPayDeduction;
  std::string_view VipPayMoney;
};

// Keys of a "channel_settlement" record: those of TagChannelStat without Day1RetainRate,
// Day3RetainRate and Day7RetainRate.
struct TagChannelSettlement {
  std::string_view AndroidRechargeAmount;
  std::string_view AndroidVisitCount;
  std::string_view AppId;
  std::string_view Channel;
  std::string_view CreatedAt;
  std::string_view DirectAmount;
  std::string_view DirectVisitCount;
  std::string_view FissionAmount;
  std::string_view FissionVisitCount;
  std::string_view ID;
  std::string_view IosRechargeAmount;
  std::string_view IosVisitCount;
  std::string_view LandPageVisitCount;
  std::string_view NewAndroidCount;
  std::string_view NewDeductionCount;
  std::string_view NewDirectCount;
  std::string_view NewFissionCount;
  std::string_view NewIosCount;
  std::string_view NewRechargeAmount;
  std::string_view ParentChannel;
  std::string_view SumDate;
  std::string_view Type;
  std::string_view UpdatedAt;
  std::string_view UserName;
  std::string_view VipPayCoin;
  std::string_view VipPayDeduction;
  std::string_view VipPayMoney;
};

// Groups the key sets by record type, so that a key is reached as FN.ChannelStat.SumDate and equal
// keys of different records stay apart.
struct FNTable {
  TagChannelInfo ChannelInfo;
  TagChannelDeductionRule ChannelDeductionRule;
  TagChannelStat ChannelStat;
  TagChannelSettlement ChannelSettlement;
};

// Its members are in another order than FNTable's; TN is filled by member name, so the two orders
// need not agree, but TN's initialisers must follow this one.
struct TNTable {
  std::string_view ChannelSettlement;
  std::string_view ChannelInfo;
  std::string_view ChannelDeductionRule;
  std::string_view ChannelStat;
};

// The keys themselves. They must match the stored documents letter for letter, as MongoDB field
// names are case-sensitive; renaming one leaves existing documents under the old key. A member
// left out here would still compile and hold an empty name. The views point at string literals,
// which last for the whole program, so they may be copied freely, and being constexpr they are
// ready before any dynamically initialised global uses them.
inline constexpr FNTable FN{
    .ChannelInfo =
        {
            .AppIds = "appIds",
            .Channel = "channel",
            .ChildCount = "childCount",
            .CreatedAt = "createdAt",
            .ID = "_id",
            .Lock = "lock",
            .Mobile = "mobile",
            .ParentChannel = "parentChannel",
            .Password = "password",
            .Remark = "remark",
            .ShowMagic = "showMagic",
            .Status = "status",
            .Token = "token",
            .Type = "type",
            .UpdatedAt = "updatedAt",
            .UserName = "userName",
        },
    .ChannelDeductionRule =
        {
            .AppId = "appId",
            .AppName = "appName",
            .BeginTime = "deductionAt",
            .CPAPrice = "cpaPrice",
            .CPSBegin = "cpsBegin",
            .CPSDeductionRate = "cpsDeductionRate",
            .CPSRate = "cpsRate",
            .Channel = "channel",
            .CreatedAt = "createdAt",
            .Fifth = "fifth",
            .First = "first",
            .Fourth = "fourth",
            .ID = "_id",
            .LandingPage = "landingPage",
            .Second = "second",
            .Settlement = "settlement",
            .SettlementTime = "settlementTime",
            .Third = "third",
            .TodayDeduction = "todayDeduction",
            .TodayTime = "todayTime",
            .UpdatedAt = "updatedAt",
        },
    .ChannelStat =
        {
            .AndroidRechargeAmount = "androidRechargeAmount",
            .AndroidVisitCount = "androidVisitCount",
            .AppId = "appId",
            .Channel = "channel",
            .CreatedAt = "createdAt",
            .Day1RetainRate = "day1RetainRate",
            .Day3RetainRate = "day3RetainRate",
            .Day7RetainRate = "day7RetainRate",
            .DirectAmount = "directAmount",
            .DirectVisitCount = "directVisitCount",
            .FissionAmount = "fissionAmount",
            .FissionVisitCount = "fissionVisitCount",
            .ID = "_id",
            .IosRechargeAmount = "iosRechargeAmount",
            .IosVisitCount = "iosVisitCount",
            .LandPageVisitCount = "landPageVisitCount",
            .NewAndroidCount = "newAndroidCount",
            .NewDeductionCount = "newDeductionCount",
            .NewDirectCount = "newDirectCount",
            .NewFissionCount = "newFissionCount",
            .NewIosCount = "newIosCount",
            .NewRechargeAmount = "newRechargeAmount",
            .ParentChannel = "parentChannel",
            .SumDate = "sumDate",
            .Type = "type",
            .UpdatedAt = "updatedAt",
            .UserName = "userName",
            .VipPayCoin = "vipPayCoin",
            .VipPayDeduction = "vipPayDeduction",
            .VipPayMoney = "vipPayMoney",
        },
    .ChannelSettlement =
        {
            .AndroidRechargeAmount = "androidRechargeAmount",
            .AndroidVisitCount = "androidVisitCount",
            .AppId = "appId",
            .Channel = "channel",
            .CreatedAt = "createdAt",
            .DirectAmount = "directAmount",
            .DirectVisitCount = "directVisitCount",
            .FissionAmount = "fissionAmount",
            .FissionVisitCount = "fissionVisitCount",
            .ID = "_id",
            .IosRechargeAmount = "iosRechargeAmount",
            .IosVisitCount = "iosVisitCount",
            .LandPageVisitCount = "landPageVisitCount",
            .NewAndroidCount = "newAndroidCount",
            .NewDeductionCount = "newDeductionCount",
            .NewDirectCount = "newDirectCount",
            .NewFissionCount = "newFissionCount",
            .NewIosCount = "newIosCount",
            .NewRechargeAmount = "newRechargeAmount",
            .ParentChannel = "parentChannel",
            .SumDate = "sumDate",
            .Type = "type",
            .UpdatedAt = "updatedAt",
            .UserName = "userName",
            .VipPayCoin = "vipPayCoin",
            .VipPayDeduction = "vipPayDeduction",
            .VipPayMoney = "vipPayMoney",
        },
};

// For example, TN.ChannelDeductionRule gives "channel_app_deduction". Changing a name here points
// its users at another collection; it does not move the stored records.
inline constexpr TNTable TN{
    .ChannelSettlement = "channel_settlement",
    .ChannelInfo = "channel_info",
    .ChannelDeductionRule = "channel_app_deduction",
    .ChannelStat = "channel_stat",
};

}  // namespace orvik::models::channelmod
