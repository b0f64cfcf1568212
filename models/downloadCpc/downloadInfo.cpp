#include "models/downloadCpc/downloadInfo.hpp"

namespace orvik::models::downloadCpc {

std::shared_ptr<MongoTool> db;

Error Init() {
  return BindAndIndex(db, MgoManager, "landingpage_cpc",
                      {Keys({{"appId", 1}}), Expire({{"createdAt", 1}}, kFiveDays)},
                      InitIndexErrorMessage("landingpage_cpc"));
}

}  // namespace orvik::models::downloadCpc
