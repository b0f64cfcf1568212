#include "models/opLogMod/opLog.hpp"

namespace orvik::models::opLogMod {

std::shared_ptr<MongoTool> db;

void Init() {
  BindAndIndex(db, "op_log",
               {
                   Keys(D{{"createdAt", 1}}),
                   Keys(D{{"router", 1}}),
                   Keys(D{{"operator", 1}})
               },
               Context::Background(), FormB("op_log"));
}

}  // namespace orvik::models::opLogMod
