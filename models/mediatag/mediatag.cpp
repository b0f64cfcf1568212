#include "models/mediatag/mediatag.hpp"

namespace orvik::models::mediatag {

std::shared_ptr<MongoTool> db;

void Init(const Context& ctx) {
  BindAndIndex(db, TN.MediaTag,
               {
                   Keys(D{{FN.MediaTag.Name, 1}})
               },
               ctx, FormC("(MediaTag:initMediaTagIndex) Create MediaTag Index failed! err:{}:"));
}

}  // namespace orvik::models::mediatag
