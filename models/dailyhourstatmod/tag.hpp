// Stored field names (FN) and collection names (TN) of the package's collections.
#pragma once

#include <string_view>

namespace orvik::models::dailyhourstatmod {

// Keys of a "daily_hour_stat" record, in alphabetical order; FN.DailyHourStat must list its
// initialisers in the same order to compile.
struct TagDailyHourStat {
  std::string_view AppId;
  std::string_view DaichongAmout;
  std::string_view Day1RetainRate;
  std::string_view Day3RetainRate;
  std::string_view Day7RetainRate;
  std::string_view DeductionAmount;
  std::string_view DeductionAmountCount;
  std::string_view DirectAmount;
  // Stored as "directAmountcount", with a lower-case c, unlike "deductionAmountCount". MongoDB
  // tells the two spellings apart, so use this member instead of typing the key.
  std::string_view DirectAmountCount;
  std::string_view DirectVisitCount;
  std::string_view FissionAmount;
  // Stored as "fissionAmountcount", with the same lower-case c as DirectAmountCount's key.
  std::string_view FissionAmountCount;
  std::string_view FissionVisitCount;
  std::string_view ID;
  std::string_view NewDeductionCount;
  std::string_view NewDirectCount;
  std::string_view NewFissionCount;
  std::string_view NewRechargeAmount;
  std::string_view NewRechargeCount;
  std::string_view OnlineAmount;
  std::string_view SumDate;
  std::string_view UpdatedAt;
  std::string_view VipPayByAmount;
  std::string_view VipPayByMoney;
};

struct FNTable {
  TagDailyHourStat DailyHourStat;
};

struct TNTable {
  std::string_view DailyHourStat;
};

// Keys as they stand in the documents, "daichongAmout" included; a respelled key would no longer
// reach records already stored. A member omitted here would compile and hold an empty name.
inline constexpr FNTable FN{
    .DailyHourStat =
        {
            .AppId = "appId",
            .DaichongAmout = "daichongAmout",
            .Day1RetainRate = "day1RetainRate",
            .Day3RetainRate = "day3RetainRate",
            .Day7RetainRate = "day7RetainRate",
            .DeductionAmount = "deductionAmount",
            .DeductionAmountCount = "deductionAmountCount",
            .DirectAmount = "directAmount",
            .DirectAmountCount = "directAmountcount",
            .DirectVisitCount = "directVisitCount",
            .FissionAmount = "fissionAmount",
            .FissionAmountCount = "fissionAmountcount",
            .FissionVisitCount = "fissionVisitCount",
            .ID = "_id",
            .NewDeductionCount = "newDeductionCount",
            .NewDirectCount = "newDirectCount",
            .NewFissionCount = "newFissionCount",
            .NewRechargeAmount = "newRechargeAmount",
            .NewRechargeCount = "newRechargeCount",
            .OnlineAmount = "onlineAmount",
            .SumDate = "sumDate",
            .UpdatedAt = "updatedAt",
            .VipPayByAmount = "vipPayByAmount",
            .VipPayByMoney = "vipPayByMoney",
        },
};

// A constant, so it is already set when db in hour.cpp is initialised from TN.DailyHourStat during
// start-up.
inline constexpr TNTable TN{
    .DailyHourStat = "daily_hour_stat",
};

}  // namespace orvik::models::dailyhourstatmod
