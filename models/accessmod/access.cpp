#include "models/accessmod/access.hpp"

namespace orvik::models::accessmod {

std::shared_ptr<MongoTool> db;

Error Init() {
  return BindAndIndex(
      db, MgoManager, "log_access",
      {Keys({{"userId", 1}, {"appId", 1}}), Keys({{"appId", 1}, {"visitAt", 1}}),
       Unique({{"appId", 1}, {"userId", 1}, {"visitAt", 1}}),
       Keys({{"appId", 1}, {"userId", 1}, {"visitAt", 1}, {"registerTime", 1}}),
       Expire({{"createdAt", 1}}, kFiveDays),
       Keys({{"appId", 1}, {"userId", 1}, {"visitAt", 1}, {"isDirect", 1}, {"blocDeduction", 1}})},
      SetIndexErrMessage("log_access"));
}

}  // namespace orvik::models::accessmod
