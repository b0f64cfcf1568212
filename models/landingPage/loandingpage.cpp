#include "models/landingPage/loandingpage.hpp"

namespace orvik::models::landingPage {

std::shared_ptr<MongoTool> db;

void Init() {
  BindAndIndex(db, "landing_page",
               {
                   Keys(D{{"appId", 1}})
               },
               Context::Background(), FormA("landing_page"));
}

}  // namespace orvik::models::landingPage
