#include "models/channelCodeBlocStatMod/channelCodeStat.hpp"

#include "common/mongos/context.hpp"

namespace orvik::models::channelCodeBlocStatMod {

std::shared_ptr<MongoTool> db = Unbound("channelCodeBlocStatMod", "channel_code_stat_bloc");

const PackageDecl& Declaration() {
  static const PackageDecl declaration{
      "channelCodeBlocStatMod",
      {{.collection = "channel_code_stat_bloc",
        .indexes = {Unique({{"channelCode", 1}, {"appId", 1}, {"sumDate", 1}}), Keys({{"channel", 1}}),
                    Keys({{"appId", 1}})},
        .message = InitIndexErrorMessage("channel_code_stat_bloc"),
        .tool = &db,
        .variable = "db"}}};
  return declaration;
}

Error Init() { return Init(Context::Background()); }

Error Init(const Context& ctx, const std::shared_ptr<Manager>& manager) {
  return InitPackage(Declaration(), ctx, manager);
}

Error Bind(const std::shared_ptr<Manager>& manager) { return BindPackage(Declaration(), manager); }

}  // namespace orvik::models::channelCodeBlocStatMod
