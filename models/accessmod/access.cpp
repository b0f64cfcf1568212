#include "models/accessmod/access.hpp"

namespace orvik::models::accessmod {

std::shared_ptr<MongoTool> db;

void Init() {
  BindAndIndex(db, "log_access",
               {
                   Keys(D{{"userId", 1}, {"appId", 1}}),
                   Keys(D{{"appId", 1}, {"visitAt", 1}}),
                   Unique(D{{"appId", 1}, {"userId", 1}, {"visitAt", 1}}),
                   Keys(D{{"appId", 1}, {"userId", 1}, {"visitAt", 1}, {"registerTime", 1}}),
                   Expire(D{{"createdAt", 1}}, kFiveDays),
                   Keys(D{{"appId", 1}, {"userId", 1}, {"visitAt", 1}, {"isDirect", 1}, {"blocDeduction", 1}})
               },
               Context::Background(), FormA("log_access"));
}

}  // namespace orvik::models::accessmod
