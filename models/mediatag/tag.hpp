// Stored field names (FN) and collection names (TN) of the package's collections.
#pragma once

#include <string_view>

namespace orvik::models::mediatag {

// Keys of a "media_tag" record; FN.MediaTag must initialise them in this order.
struct TagMediaTag {
  std::string_view CreatedAt;
  std::string_view ID;
  std::string_view Name;
  std::string_view Rank;
  std::string_view Status;
  std::string_view Type;
  std::string_view UpdatedAt;
};

struct FNTable {
  TagMediaTag MediaTag;
};

struct TNTable {
  std::string_view MediaTag;
};

// The index in mediatag.cpp is built on FN.MediaTag.Name, so changing "name" here changes the
// indexed key as well as the key used in queries.
inline constexpr FNTable FN{
    .MediaTag =
        {
            .CreatedAt = "createdAt",
            .ID = "_id",
            .Name = "name",
            .Rank = "rank",
            .Status = "status",
            .Type = "type",
            .UpdatedAt = "updatedAt",
        },
};

inline constexpr TNTable TN{
    .MediaTag = "media_tag",
};

}  // namespace orvik::models::mediatag
