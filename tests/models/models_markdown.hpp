// docs/models.md as the model packages' own declarations make it.
#pragma once

#include <string>

#include <fmt/format.h>

#include "models/index.hpp"

namespace orvik::models {

// Joins keys in index order, so userId 1 then createdAt -1 gives "userId_1_createdAt_-1". The
// separator is chosen before each append, so only the first key goes without a leading "_". An
// index without keys gives an empty name.
inline std::string IndexName(const IndexSpec& index) {
  std::string name;
  for (const IndexKey& key : index.keys)
    name += fmt::format("{}{}_{}", name.empty() ? "" : "_", key.field, key.order);
  return name;
}

inline std::string ModelsMarkdown() {
  std::string out =
      "# What the model packages store\n\n"
      "Made from the packages' own declarations (`Declaration()` of each package) by\n"
      "`build/dev/tests/models_doc > docs/models.md`; the test `ModelsDoc.IsWhatThePackagesDeclare`\n"
      "fails when the two differ. Each package lives in `models/<package>/`, namespace\n"
      "`orvik::models::<package>`, and offers `Init()`, `Init(ctx, manager)`, `Bind(manager)` and\n"
      "`Declaration()` (see the guide, docs/store-layer.md). `InitIndex` initialises the packages in\n"
      "the order below. An index is named as the store names it: its keys and orders joined by `_`.\n"
      "Keys order 1 ascending, -1 descending; an expiring index drops a document that many seconds\n"
      "after the time in its field. Only `registermod` has a record type; the packages with name\n"
      "tables are read and written as `M`/`D`, their keys taken from the tables:\n"
      "`channelmod::FN.ChannelStat.NewAndroidCount` is `\"newAndroidCount\"` and\n"
      "`channelmod::TN.ChannelStat` is `\"channel_stat\"`.\n";
  int number = 0;
  for (const PackageDecl* package : Packages()) {
    out += fmt::format("\n## {}. {}\n", ++number, package->name);
    for (const CollectionDecl& collection : package->collections) {
      // "<err>" is passed where a real error would go, so the page shows the message's wording
      // with a marker in place of the error.
      out += fmt::format("\n### \"{}\"\n\nTool: `{}::{}`. If its index creation fails: `{}`.\n\n",
                         collection.collection, package->name, collection.variable,
                         collection.message.Format("<err>"));
      out += "| Index | Keys | Unique | Expires after (s) |\n|---|---|---|---|\n";
      for (const IndexSpec& index : collection.indexes) {
        std::string keys;
        for (const IndexKey& key : index.keys)
          keys += fmt::format("{}`{}` {}", keys.empty() ? "" : ", ", key.field, key.order);
        // The two empty cases differ from a zero: a plain index leaves "Unique" blank and an index
        // without expiry leaves the last cell blank, while an expiry of 0 seconds would print "0".
        out += fmt::format("| `{}` | {} | {} | {} |\n", IndexName(index), keys, index.unique ? "yes" : "",
                           index.expireAfterSeconds ? std::to_string(*index.expireAfterSeconds) : "");
      }
      std::string fields;
      for (std::string_view field : collection.fields)
        fields += fmt::format("{}`{}`", fields.empty() ? "" : ", ", field);
      // Three kinds of collection are told apart here, and name tables win over a record. A
      // collection with neither has only its index keys to show, so its field list is not printed.
      if (!collection.names.empty()) {
        out += fmt::format(
            "\nNo record type: documents are read and written as `M`/`D`. The package's name tables "
            "(`models/{0}/tag.hpp`) name them: `{0}::TN.{1}` is the collection, and the members of "
            "`{0}::FN.{1}` hold the stored fields: {2}.\n",
            package->name, collection.names, fields);
      } else if (collection.record.empty()) {
        out += "\nNo record type: documents are read and written as `M`/`D` with the keys above.\n";
      } else {
        out += fmt::format("\nRecord `{}::{}` (a C++ type), stored fields: {}.\n", package->name,
                           collection.record, fields);
        // The field table is optional: without descriptions the record keeps just its one-line
        // field list.
        if (!collection.described.empty()) {
          out += "\n| Field | Stored as | Holds |\n|---|---|---|\n";
          for (const auto& [field, type, meaning] : collection.described)
            out += fmt::format("| `{}` | {} | {} |\n", field, type, meaning);
        }
      }
    }
  }
  return out;
}

}  // namespace orvik::models
