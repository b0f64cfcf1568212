// Stored field names (FN) and collection names (TN) of the package's collections.
#pragma once

#include <string_view>

namespace orvik::models::landpageImg {

// Keys of a "landpage_img" record, in alphabetical order, which FN.LandpageImg must repeat.
struct TagLandpageImg {
  std::string_view CreatedAt;
  std::string_view ID;
  std::string_view MobileAvatar;
  std::string_view MobileBackgroud;
  // Stored as "mobileTiltle", while the Pc counterpart is "pcTitle"; one key cannot be derived
  // from the other by swapping the prefix.
  std::string_view MobileTiltle;
  std::string_view Music;
  std::string_view Name;
  std::string_view PcAvatar;
  std::string_view PcBackgroud;
  std::string_view PcTitle;
  std::string_view Rank;
  std::string_view Status;
  std::string_view UpdatedAt;
};

struct FNTable {
  TagLandpageImg LandpageImg;
};

struct TNTable {
  std::string_view LandpageImg;
};

// The spelling of each key, such as "mobileBackgroud" and "pcBackgroud", is part of the stored
// format: respelling one here would miss the documents written under it.
inline constexpr FNTable FN{
    .LandpageImg =
        {
            .CreatedAt = "createdAt",
            .ID = "_id",
            .MobileAvatar = "mobileAvatar",
            .MobileBackgroud = "mobileBackgroud",
            .MobileTiltle = "mobileTiltle",
            .Music = "music",
            .Name = "name",
            .PcAvatar = "pcAvatar",
            .PcBackgroud = "pcBackgroud",
            .PcTitle = "pcTitle",
            .Rank = "rank",
            .Status = "status",
            .UpdatedAt = "updatedAt",
        },
};

inline constexpr TNTable TN{
    .LandpageImg = "landpage_img",
};

}  // namespace orvik::models::landpageImg
