#include "models/opLogMod/opLog.hpp"

namespace orvik::models::opLogMod {

std::shared_ptr<MongoTool> db;

Error Init() {
  return BindAndIndex(db, MgoManager, "op_log",
                      {Keys({{"createdAt", 1}}), Keys({{"router", 1}}), Keys({{"operator", 1}})},
                      InitIndexErrorMessage("op_log"));
}

}  // namespace orvik::models::opLogMod
