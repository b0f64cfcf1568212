/*
 * Ties the "landpage_img" collection to db: one declaration, built from the names in tag.hpp,
 * serves both Init and Bind.
 */
#include "models/landpageImg/img.hpp"

#include "common/mongos/context.hpp"

namespace orvik::models::landpageImg {

std::shared_ptr<MongoTool> db = Unbound("landpageImg", TN.LandpageImg);

const PackageDecl& Declaration() {
  // Collection, index key and stored fields all come from TN and FN, so a key changed there
  // changes here too. The tool is given by address, which lets the declaration follow db when it
  // is replaced.
  static const PackageDecl declaration{
      "landpageImg",
      {{.collection = TN.LandpageImg,
        .indexes = {Keys({{FN.LandpageImg.Name, 1}})},
        .message = OwnMessage("(LandpageImg:initLandpageImgIndex) Create LandpageImg Index failed! err:{}:"),
        .tool = &db,
        .variable = "db",
        .names = "LandpageImg",
        .fields = StoredNames(FN.LandpageImg)}}};
  return declaration;
}

Error Init() { return Init(Context::Background()); }

Error Init(const Context& ctx, const std::shared_ptr<Manager>& manager) {
  return InitPackage(Declaration(), ctx, manager);
}

Error Bind(const std::shared_ptr<Manager>& manager) { return BindPackage(Declaration(), manager); }

}  // namespace orvik::models::landpageImg
