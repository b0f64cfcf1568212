/*
 * Compares, prints and derives the store layer's error values. An error's details are const and
 * shared between its copies, so the functions that derive an error copy the details, change the
 * copy and wrap it in a new Error; other holders of the old one see no change. Each of them
 * returns a success as it came, so a caller can apply them without testing first.
 */
#include "common/mongos/error.hpp"

#include <algorithm>

namespace orvik::mongos {

// The accessors return references into this object for a success, so it has to outlive the call.
const Error::Details& Error::empty() {
  static const Details none;
  return none;
}

std::string_view KindName(Error::Kind kind) {
  switch (kind) {
    case Error::Kind::None: return "None";
    case Error::Kind::Client: return "Client";
    case Error::Kind::Command: return "Command";
    case Error::Kind::Write: return "Write";
    case Error::Kind::NoDocuments: return "NoDocuments";
    case Error::Kind::Decode: return "Decode";
    case Error::Kind::NoTransactions: return "NoTransactions";
    case Error::Kind::DeadlineExceeded: return "DeadlineExceeded";
    case Error::Kind::Cancelled: return "Cancelled";
    case Error::Kind::WaitQueueTimeout: return "WaitQueueTimeout";
    case Error::Kind::ServerSelection: return "ServerSelection";
  }
  return "Unknown";
}

Error Error::NoDocuments() { return Error(Kind::NoDocuments, "mongo: no documents in result"); }

bool Error::operator==(const Error& other) const {
  // With a success on either side the pointers decide: two successes are equal, a success and a
  // failure are not.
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

std::string Error::Describe() const {
  std::string text = Text();
  // Past this line a field or an `_id` is known, so the parentheses below are never empty; a found
  // type alone adds nothing.
  if (!IsDecode() || (field().empty() && documentId().empty())) return text;
  std::string where;
  auto add = [&where](const std::string& part) { where += (where.empty() ? "" : ", ") + part; };
  if (!field().empty()) add("field \"" + field() + "\"");
  if (!foundType().empty()) add("found " + foundType());
  if (!documentId().empty()) add("_id " + documentId());
  return text + " (" + where + ")";
}

Error Error::InField(std::string_view key, std::string_view type) const {
  if (!details_) return *this;
  Details at = *details_;
  // Applied from the innermost level outwards: InField("2", "string"), then InField("tags",
  // "array"), gives the path "tags.2" and keeps "string" as the type found.
  at.field = at.field.empty() ? std::string(key) : std::string(key) + "." + at.field;
  if (at.foundType.empty()) at.foundType = type;
  Error out;
  out.details_ = std::make_shared<const Details>(std::move(at));
  return out;
}

Error Error::Reworded(std::string message) const {
  if (!details_) return *this;
  Details at = *details_;
  at.message = std::move(message);
  Error out;
  out.details_ = std::make_shared<const Details>(std::move(at));
  return out;
}

Error Error::WithUnknownOutcome() const {
  // A second call must not append the sentence again.
  if (!details_ || details_->outcomeUnknown) return *this;
  Details at = *details_;
  at.message += ": the write was sent and no reply came, so whether the store applied it is unknown";
  at.outcomeUnknown = true;
  Error out;
  out.details_ = std::make_shared<const Details>(std::move(at));
  return out;
}

Error Error::InDocument(std::string id) const {
  if (!details_ || !details_->documentId.empty()) return *this;
  Details at = *details_;
  at.documentId = std::move(id);
  Error out;
  out.details_ = std::make_shared<const Details>(std::move(at));
  return out;
}

}  // namespace orvik::mongos
