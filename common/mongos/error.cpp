#include "common/mongos/error.hpp"

#include <algorithm>

namespace orvik::mongos {

const Error::Details& Error::empty() {
  static const Details none;
  return none;
}

Error Error::NoDocuments() { return Error(Kind::NoDocuments, "mongo: no documents in result"); }

bool Error::operator==(const Error& other) const {
  if (!details_ || !other.details_) return details_ == other.details_;
  return *details_ == *other.details_;
}

bool Error::HasLabel(std::string_view label) const {
  const auto& all = labels();
  return std::find(all.begin(), all.end(), label) != all.end();
}

std::string Error::Text() const {
  if (codeName().empty()) return message();
  return "(" + codeName() + ") " + message();
}

}  // namespace orvik::mongos
