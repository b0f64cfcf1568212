/*
 * Ties the "media_tag" collection to db through one declaration, used by Init to bind and index
 * and by Bind to bind only.
 */
#include "models/mediatag/mediatag.hpp"

#include "common/mongos/context.hpp"

namespace orvik::models::mediatag {

std::shared_ptr<MongoTool> db = Unbound("mediatag", TN.MediaTag);

const PackageDecl& Declaration() {
  // The index on name is ascending, yet also serves a descending sort, as a single-key index can
  // be read both ways.
  static const PackageDecl declaration{
      "mediatag",
      {{.collection = TN.MediaTag,
        .indexes = {Keys({{FN.MediaTag.Name, 1}})},
        .message = OwnMessage("(MediaTag:initMediaTagIndex) Create MediaTag Index failed! err:{}:"),
        .tool = &db,
        .variable = "db",
        .names = "MediaTag",
        .fields = StoredNames(FN.MediaTag)}}};
  return declaration;
}

// The manager is left to its default, MgoManager.
Error Init() { return Init(Context::Background()); }

Error Init(const Context& ctx, const std::shared_ptr<Manager>& manager) {
  return InitPackage(Declaration(), ctx, manager);
}

Error Bind(const std::shared_ptr<Manager>& manager) { return BindPackage(Declaration(), manager); }

}  // namespace orvik::models::mediatag
