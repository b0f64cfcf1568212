#include "models/landpageImg/img.hpp"

namespace orvik::models::landpageImg {

std::shared_ptr<MongoTool> db;

Error Init(const Context& ctx) {
  return BindAndIndex(
      db, MgoManager, TN.LandpageImg, {Keys({{FN.LandpageImg.Name, 1}})}, ctx,
      OwnMessage("(LandpageImg:initLandpageImgIndex) Create LandpageImg Index failed! err:{}:"));
}

}  // namespace orvik::models::landpageImg
