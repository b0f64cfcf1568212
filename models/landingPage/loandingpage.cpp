/*
 * Ties the "landing_page" collection to db through one declaration. Init gives it to InitPackage
 * with the caller's context and manager, and Bind gives it to BindPackage, which leaves the
 * indexes alone.
 */
#include "models/landingPage/loandingpage.hpp"

#include "common/mongos/context.hpp"

namespace orvik::models::landingPage {

std::shared_ptr<MongoTool> db = Unbound("landingPage", "landing_page");

const PackageDecl& Declaration() {
  // Built on the first call and kept for the program's life, so the returned reference stays
  // valid.
  static const PackageDecl declaration{"landingPage",
                                       {{.collection = "landing_page",
                                         .indexes = {Keys({{"appId", 1}})},
                                         .message = SetIndexErrMessage("landing_page"),
                                         .tool = &db,
                                         .variable = "db"}}};
  return declaration;
}

Error Init() { return Init(Context::Background()); }

Error Init(const Context& ctx, const std::shared_ptr<Manager>& manager) {
  return InitPackage(Declaration(), ctx, manager);
}

Error Bind(const std::shared_ptr<Manager>& manager) { return BindPackage(Declaration(), manager); }

}  // namespace orvik::models::landingPage
