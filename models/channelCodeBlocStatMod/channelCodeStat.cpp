#include "models/channelCodeBlocStatMod/channelCodeStat.hpp"

namespace orvik::models::channelCodeBlocStatMod {

std::shared_ptr<MongoTool> db;

Error Init() {
  return BindAndIndex(db, MgoManager, "channel_code_stat_bloc",
                      {Unique({{"channelCode", 1}, {"appId", 1}, {"sumDate", 1}}), Keys({{"channel", 1}}),
                       Keys({{"appId", 1}})},
                      InitIndexErrorMessage("channel_code_stat_bloc"));
}

}  // namespace orvik::models::channelCodeBlocStatMod
