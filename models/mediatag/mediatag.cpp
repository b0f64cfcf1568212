#include "models/mediatag/mediatag.hpp"

namespace orvik::models::mediatag {

std::shared_ptr<MongoTool> db;

Error Init(const Context& ctx) {
  return BindAndIndex(db, MgoManager, TN.MediaTag, {Keys({{FN.MediaTag.Name, 1}})}, ctx,
                      OwnMessage("(MediaTag:initMediaTagIndex) Create MediaTag Index failed! err:{}:"));
}

}  // namespace orvik::models::mediatag
