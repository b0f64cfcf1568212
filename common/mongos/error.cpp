#include "common/mongos/error.hpp"

#include <algorithm>

namespace orvik::mongos {

Error Error::NoDocuments() {
  return Error(Kind::NoDocuments, "mongo: no documents in result");
}

bool Error::HasLabel(std::string_view label) const {
  return std::find(labels_.begin(), labels_.end(), label) != labels_.end();
}

std::string Error::Text() const {
  if (codeName_.empty()) return message_;
  return "(" + codeName_ + ") " + message_;
}

}  // namespace orvik::mongos
