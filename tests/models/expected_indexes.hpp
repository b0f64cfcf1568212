// Every index the initialisation sequence leaves in the statistics store, besides `_id_`.
#pragma once

#include <string>
#include <vector>

namespace orvik::models {

// Holds the schema that an initialised store is compared with, as plain rows: a collection, its
// key list and the two options that are checked. The index test groups the rows by collection,
// turns each key list into the index's default name, looks that name up among the listed indexes
// and compares keys, uniqueness and expiry. The order of rows therefore does not matter, while the
// order of fields inside a key list does. A row left out or repeated fails the test, because the
// number of indexes per collection must match exactly.
struct ExpectedIndex {
  std::string collection;
  // No spaces: only ':' and ',' are replaced when the default name is derived, so "a:1, b:1" would
  // look for "a_1_ b_1" and find nothing.
  std::string keys;  // "field:direction" pairs in key order, comma separated
  bool unique = false;
  int expireAfterSeconds = 0;  // 0: none
};

// Spellings such as lotterty_code_info and sync_rechagre are the names looked up in the store, so
// changing one only here makes its lookup come back empty. A row with an expiry must spell out the
// false before it, since the fields are filled by position; 432000 seconds is 5 * 86400, five
// days.
inline const std::vector<ExpectedIndex> kExpectedIndexes = {
    {"app_info", "appId:1", true},
    {"authority", "role:1", true},
    {"admin", "account:1", true},
    {"log_recharge", "userId:1,appId:1"},
    {"log_recharge", "appId:1,orderId:1", true},
    {"log_recharge", "appId:1,successAt:1"},
    {"log_recharge", "appId:1,successAt:1,isDeduction:1,blocDeduction:1"},
    {"log_access", "userId:1,appId:1"},
    {"log_access", "appId:1,visitAt:1"},
    {"log_access", "appId:1,userId:1,visitAt:1", true},
    {"log_access", "appId:1,userId:1,visitAt:1,registerTime:1"},
    {"log_access", "createdAt:1", false, 432000},
    {"log_access", "appId:1,userId:1,visitAt:1,isDirect:1,blocDeduction:1"},
    {"log_register", "userId:1,appId:1", true},
    {"log_register", "appId:1"},
    {"log_register", "appId:1,registerTime:1"},
    {"log_register", "appId:1,registerTime:1,sysType:1"},
    {"log_register", "appId:1,registerTime:-1,isDeduction:1,blocDeduction:-1"},
    {"log_register", "appId:1,registerTime:-1,isDeduction:1"},
    {"log_register", "isDeduction:-1,registerTime:-1"},
    {"log_register", "appId:1,districtCode:1,registerTime:1"},
    {"log_register", "appId:1,promCode:1"},
    {"log_register", "appId:1,promSeqe:1,registerTime:-1"},
    {"channel_info", "channel:1", true},
    {"channel_stat", "channel:1,appId:1,sumDate:1", true},
    {"channel_stat", "sumDate:-1,newDirectCount:-1"},
    {"channel_app_deduction", "channel:1,appId:1", true},
    {"channel_settlement", "channel:1,appId:1,sumDate:1", true},
    {"stat_record", "item:1"},
    {"daily_stat", "sumDate:1"},
    {"minute_stat", "sumDate:1,updatedAt:1"},
    {"minute_stat", "sumDate:1,appId:1"},
    {"op_log", "createdAt:1"},
    {"op_log", "router:1"},
    {"op_log", "operator:1"},
    {"landing_page", "appId:1"},
    {"advertise", "appId:1"},
    {"advertise", "appId:1,isActive:1,startTime:1,endTime:1"},
    {"advertise_location", "appId:1,locId:1", true},
    {"version", "_id:1,appId:1", true},
    {"version", "terminal:1,appId:1"},
    {"landingpage_log", "ip:1,appId:1,sysType:1"},
    {"landingpage_log", "createdAt:1", false, 432000},
    {"announ_info", "appId:1"},
    {"landingpage_cpc", "appId:1"},
    {"landingpage_cpc", "createdAt:1", false, 432000},
    {"bloc_daily_stat", "sumDate:1"},
    {"withdraw_user_order", "appId:1,uid:1"},
    {"log_recharge_channel", "sumDate:1"},
    {"channel_code_stat_bloc", "channelCode:1,appId:1,sumDate:1", true},
    {"channel_code_stat_bloc", "channel:1"},
    {"channel_code_stat_bloc", "appId:1"},
    {"sync_record", "job:1,appid:1", true},
    {"sync_withdraw", "uid:1,appId:1"},
    {"sync_vip", "uid:1,appId:1"},
    {"sync_rechagre", "userId:1,appId:1"},
    {"landpage_img", "name:1"},
    {"media_tag", "name:1"},
    {"daily_hour_stat", "sumDate:1,appId:1"},
    {"activity_info", "name:1"},
    {"activity_info", "enable:1"},
    {"activity_info", "sortCode:-1"},
    {"activity_info", "startTime:-1,endTime:-1"},
    {"lotterty_code_info", "lotteryCode:1"},
    {"lotterty_code_info", "actId:1"},
    {"lotterty_code_info", "userIp:1"},
    {"lotterty_code_info", "isUsed:1"},
    {"lottery_gift", "actId:1"},
    {"lottery_gift", "giftName:1"},
    {"lottery_get_gift", "giftCode:1"},
    {"lottery_get_gift", "appName:1"},
    {"lottery_get_gift", "actId:1"},
    {"lottery_get_gift", "giftId:1"},
};

}  // namespace orvik::models
