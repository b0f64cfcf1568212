#include "models/registermod/register.hpp"

#include "common/log/log.hpp"

namespace orvik::models::registermod {

std::shared_ptr<MongoTool> db;

void Init() {
  BindAndIndex(db, "log_register",
               {
                   Unique(D{{"userId", 1}, {"appId", 1}}),
                   Keys(D{{"appId", 1}}),
                   Keys(D{{"appId", 1}, {"registerTime", 1}}),
                   Keys(D{{"appId", 1}, {"registerTime", 1}, {"sysType", 1}}),
                   Keys(D{{"appId", 1}, {"registerTime", -1}, {"isDeduction", 1}, {"blocDeduction", -1}}),
                   Keys(D{{"appId", 1}, {"registerTime", -1}, {"isDeduction", 1}}),
                   Keys(D{{"isDeduction", -1}, {"registerTime", -1}}),
                   Keys(D{{"appId", 1}, {"districtCode", 1}, {"registerTime", 1}}),
                   Keys(D{{"appId", 1}, {"promCode", 1}}),
                   Keys(D{{"appId", 1}, {"promSeqe", 1}, {"registerTime", -1}}),
               },
               Context::Background(), FormA("log_register"));
}

mongos::Error AddManyRegisterCode(const Context& ctx, std::vector<RegisterMod>* records) {
  auto [ids, err] = db->InsertMany(ctx, records);
  if (err) log::Error("channelCode AddManyRegisterCode InsertMany err", {log::E(err)});
  return err;
}

}  // namespace orvik::models::registermod
