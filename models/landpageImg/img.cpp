#include "models/landpageImg/img.hpp"

namespace orvik::models::landpageImg {

std::shared_ptr<MongoTool> db;

void Init(const Context& ctx) {
  BindAndIndex(db, TN.LandpageImg,
               {
                   Keys(D{{FN.LandpageImg.Name, 1}})
               },
               ctx, FormC("(LandpageImg:initLandpageImgIndex) Create LandpageImg Index failed! err:{}:"));
}

}  // namespace orvik::models::landpageImg
