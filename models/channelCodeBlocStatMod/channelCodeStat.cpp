#include "models/channelCodeBlocStatMod/channelCodeStat.hpp"

namespace orvik::models::channelCodeBlocStatMod {

std::shared_ptr<MongoTool> db;

void Init() {
  BindAndIndex(db, "channel_code_stat_bloc",
               {
                   Unique(D{{"channelCode", 1}, {"appId", 1}, {"sumDate", 1}}),
                   Keys(D{{"channel", 1}}),
                   Keys(D{{"appId", 1}})
               },
               Context::Background(), FormB("channel_code_stat_bloc"));
}

}  // namespace orvik::models::channelCodeBlocStatMod
