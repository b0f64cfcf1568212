#include "models/landingPage/loandingpage.hpp"

namespace orvik::models::landingPage {

std::shared_ptr<MongoTool> db;

Error Init() {
  return BindAndIndex(db, MgoManager, "landing_page", {Keys({{"appId", 1}})},
                      SetIndexErrMessage("landing_page"));
}

}  // namespace orvik::models::landingPage
