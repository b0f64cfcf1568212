// The one error value of the store layer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvik::mongos {

// Empty on success. A failure carries a message and, where the store answered, the server's
// code, code name and error labels.
class Error {
 public:
  enum class Kind {
    None,
    Client,       // raised by the driver or by this layer before or after the exchange
    Command,      // a server command error (code and labels from the reply)
    Write,        // a write error or write concern error of a write command
    NoDocuments,  // a single-document read or find-and-modify matched nothing
  };

  Error() = default;

  // An error of this layer's own, with exactly this text.
  static Error Message(std::string message) { return Error(Kind::Client, std::move(message)); }
  // The no-documents error of single-document operations.
  static Error NoDocuments();

  Error(Kind kind, std::string message, std::optional<int32_t> code = std::nullopt,
        std::string codeName = {}, std::vector<std::string> labels = {})
      : kind_(kind),
        message_(std::move(message)),
        code_(code),
        codeName_(std::move(codeName)),
        labels_(std::move(labels)) {}

  explicit operator bool() const { return kind_ != Kind::None; }
  bool operator==(const Error&) const = default;

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  std::optional<int32_t> code() const { return code_; }
  const std::string& codeName() const { return codeName_; }
  const std::vector<std::string>& labels() const { return labels_; }
  bool HasLabel(std::string_view label) const;
  bool IsCommandError() const { return kind_ == Kind::Command; }
  bool IsNoDocuments() const { return kind_ == Kind::NoDocuments; }

  // "(<codeName>) <errmsg>" for a server error that names its code, else the message.
  std::string Text() const;

 private:
  Kind kind_ = Kind::None;
  std::string message_;
  std::optional<int32_t> code_;
  std::string codeName_;
  std::vector<std::string> labels_;
};

}  // namespace orvik::mongos
