// The one error value of the store layer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvik::mongos {

// Empty on success; a value nobody looks at does not compile. A failure carries a message and, where the
// store answered, the server's code, code name and error labels. Success is a null pointer, so that the many
// values that codecs and operations return on their way cost next to nothing.
class [[nodiscard]] Error {
 public:
  enum class Kind {
    None,
    Client,       // raised by the driver or by this layer before or after the exchange
    Command,      // a server command error (code and labels from the reply)
    Write,        // a write error or write concern error of a write command
    NoDocuments,  // a single-document read or find-and-modify matched nothing
    Decode,       // a stored value that the target's field cannot take
    // The deployment runs no transactions (a standalone server, a store without sessions):
    // whatever shape the store gave the refusal, its code, code name and text are kept.
    NoTransactions,
    // The call's context passed its deadline: "context deadline exceeded", or a text that says
    // more (a write whose outcome is unknown, a member whose check had not completed).
    // IsOutcomeUnknown() tells whether a write may have been applied.
    DeadlineExceeded,
    // The call's context was cancelled: "context canceled", or a text that says more.
    Cancelled,
    // Every client of the pool stayed in use for the string's waitQueueTimeoutMS.
    WaitQueueTimeout,
    // No member could serve the call within the string's serverSelectionTimeoutMS.
    ServerSelection,
  };

  Error() = default;

  // An error of this layer's own, with exactly this text.
  static Error Message(std::string message) { return Error(Kind::Client, std::move(message)); }
  // The no-documents error of single-document operations.
  static Error NoDocuments();
  // A decode failure, with exactly this text.
  static Error Decode(std::string message) { return Error(Kind::Decode, std::move(message)); }

  Error(Kind kind, std::string message, std::optional<int32_t> code = std::nullopt, std::string codeName = {},
        std::vector<std::string> labels = {})
      : details_(std::make_shared<const Details>(
            Details{kind, std::move(message), code, std::move(codeName), std::move(labels)})) {}

  explicit operator bool() const { return details_ != nullptr; }
  bool operator==(const Error& other) const;

  Kind kind() const { return details_ ? details_->kind : Kind::None; }
  const std::string& message() const { return details_ ? details_->message : empty().message; }
  std::optional<int32_t> code() const { return details_ ? details_->code : std::nullopt; }
  const std::string& codeName() const { return details_ ? details_->codeName : empty().codeName; }
  const std::vector<std::string>& labels() const { return details_ ? details_->labels : empty().labels; }
  bool HasLabel(std::string_view label) const;
  bool IsCommandError() const { return kind() == Kind::Command; }
  bool IsNoDocuments() const { return kind() == Kind::NoDocuments; }
  bool IsDecode() const { return kind() == Kind::Decode; }
  bool IsNoTransactions() const { return kind() == Kind::NoTransactions; }
  bool IsDeadlineExceeded() const { return kind() == Kind::DeadlineExceeded; }
  bool IsCancelled() const { return kind() == Kind::Cancelled; }
  // The call ended with its context: its deadline passed or it was cancelled.
  bool IsContextEnded() const { return IsDeadlineExceeded() || IsCancelled(); }
  // A write that its context's end cut after its bytes were sent (a commit's included), whose
  // reply its caller did not get: the store may have applied it, so a retry may apply it twice.
  // False for a write cut before it was sent, for a write the store answered, and for reads.
  // The kind stays DeadlineExceeded or Cancelled.
  bool IsOutcomeUnknown() const { return details_ && details_->outcomeUnknown; }
  bool IsWaitQueueTimeout() const { return kind() == Kind::WaitQueueTimeout; }
  bool IsServerSelection() const { return kind() == Kind::ServerSelection; }

  // "(<codeName>) <errmsg>" for a server error that names its code, else the message.
  std::string Text() const;
  // Text(), followed for a decode error by where it failed, as a log line or a person needs it:
  // `cannot decode string into a boolean (field "isDirect", found string, _id 7)`.
  std::string Describe() const;

  // Where a decode failed, empty elsewhere: the stored field's path ("userId", "address.city",
  // "tags.2"), the BSON type found there ("string") and, where the read had the document, its
  // `_id` in extended JSON. The text stays the decoder's own; Describe() adds these to it.
  const std::string& field() const { return details_ ? details_->field : empty().field; }
  const std::string& foundType() const { return details_ ? details_->foundType : empty().foundType; }
  const std::string& documentId() const { return details_ ? details_->documentId : empty().documentId; }
  // The same error one level out: `key` goes in front of the field's path; the type found is
  // the innermost one, so it is set only when none is.
  Error InField(std::string_view key, std::string_view type) const;
  // The same error with the `_id` of the document whose read failed, unless it has one.
  Error InDocument(std::string id) const;
  // The same error in other words: kind, code, labels, where a decode failed and whether a
  // write's outcome is unknown stay.
  Error Reworded(std::string message) const;
  // The same error for a write whose outcome is unknown (IsOutcomeUnknown), its text saying so.
  Error WithUnknownOutcome() const;

 private:
  struct Details {
    Kind kind = Kind::None;
    std::string message{};
    std::optional<int32_t> code{};
    std::string codeName{};
    std::vector<std::string> labels{};
    std::string field{};
    std::string foundType{};
    std::string documentId{};
    bool outcomeUnknown = false;
    bool operator==(const Details&) const = default;
  };
  static const Details& empty();

  std::shared_ptr<const Details> details_;
};

// The kind's name as it is spelled in Error::Kind ("DeadlineExceeded"), for logs and metric
// labels.
std::string_view KindName(Error::Kind kind);

// A value together with the error of the operation that produced it; it binds as
// `auto [value, err] = ...` and, like Error, must not be ignored.
template <class T>
struct [[nodiscard]] Result : std::pair<T, Error> {
  using std::pair<T, Error>::pair;
  Result(std::pair<T, Error> other) : std::pair<T, Error>(std::move(other)) {}
};

}  // namespace orvik::mongos
