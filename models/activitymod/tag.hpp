// Stored field names (FN) and collection names (TN) of the package's collections.
#pragma once

#include <string_view>

namespace orvik::models::activitymod {

struct TagLottertyCodeInfo {
  std::string_view ActId;
  std::string_view ActName;
  std::string_view CreatedAt;
  std::string_view GiftCode;
  std::string_view Id;
  std::string_view IsUsed;
  std::string_view LotteryAt;
  std::string_view LotteryCode;
  std::string_view Remark;
  std::string_view UpdatedAt;
  std::string_view UserIp;
};

struct TagLotteryGift {
  std::string_view ActId;
  std::string_view ActName;
  std::string_view CreatedAt;
  std::string_view GiftDesc;
  std::string_view GiftName;
  std::string_view Id;
  std::string_view Rate;
  std::string_view Sort;
  std::string_view UpdatedAt;
};

struct TagLotteryGetGift {
  std::string_view ActId;
  std::string_view ActName;
  std::string_view AppName;
  std::string_view CreatedAt;
  std::string_view GetGiftAt;
  std::string_view GiftCode;
  std::string_view GiftId;
  std::string_view GiftName;
  std::string_view Id;
  std::string_view IsGaveOut;
  std::string_view IsUsed;
  std::string_view LotteryCode;
  std::string_view Remark;
  std::string_view UpdatedAt;
  std::string_view UserId;
};

struct TagActivityInfo {
  std::string_view Background;
  std::string_view Banner;
  std::string_view CreatedAt;
  std::string_view Desc;
  std::string_view Enable;
  std::string_view EndTime;
  std::string_view GiftDesc;
  std::string_view H5Domain;
  std::string_view Id;
  std::string_view Name;
  std::string_view SortCode;
  std::string_view StartTime;
  std::string_view UpdatedAt;
};

struct FNTable {
  TagLottertyCodeInfo LottertyCodeInfo;
  TagLotteryGift LotteryGift;
  TagLotteryGetGift LotteryGetGift;
  TagActivityInfo ActivityInfo;
};

struct TNTable {
  std::string_view LotteryGetGift;
  std::string_view ActivityInfo;
  std::string_view LottertyCodeInfo;
  std::string_view LotteryGift;
};

inline constexpr FNTable FN{
    .LottertyCodeInfo =
        {
            .ActId = "actId",
            .ActName = "actName",
            .CreatedAt = "createdAt",
            .GiftCode = "giftCode",
            .Id = "_id",
            .IsUsed = "isUsed",
            .LotteryAt = "lotteryAt",
            .LotteryCode = "lotteryCode",
            .Remark = "remark",
            .UpdatedAt = "updatedAt",
            .UserIp = "userIp",
        },
    .LotteryGift =
        {
            .ActId = "actId",
            .ActName = "actName",
            .CreatedAt = "createdAt",
            .GiftDesc = "giftDesc",
            .GiftName = "giftName",
            .Id = "_id",
            .Rate = "rate",
            .Sort = "sort",
            .UpdatedAt = "updatedAt",
        },
    .LotteryGetGift =
        {
            .ActId = "actId",
            .ActName = "actName",
            .AppName = "appName",
            .CreatedAt = "createdAt",
            .GetGiftAt = "getGiftAt",
            .GiftCode = "giftCode",
            .GiftId = "giftId",
            .GiftName = "giftName",
            .Id = "_id",
            .IsGaveOut = "isGaveOut",
            .IsUsed = "isUsed",
            .LotteryCode = "lotteryCode",
            .Remark = "remark",
            .UpdatedAt = "updatedAt",
            .UserId = "userId",
        },
    .ActivityInfo =
        {
            .Background = "background",
            .Banner = "banner",
            .CreatedAt = "createdAt",
            .Desc = "desc",
            .Enable = "enable",
            .EndTime = "endTime",
            .GiftDesc = "giftDesc",
            .H5Domain = "h5Domain",
            .Id = "_id",
            .Name = "name",
            .SortCode = "sortCode",
            .StartTime = "startTime",
            .UpdatedAt = "updatedAt",
        },
};

inline constexpr TNTable TN{
    .LotteryGetGift = "lottery_get_gift",
    .ActivityInfo = "activity_info",
    .LottertyCodeInfo = "lotterty_code_info",
    .LotteryGift = "lottery_gift",
};

}  // namespace orvik::models::activitymod
