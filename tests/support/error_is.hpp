// A matcher of how a call ended: the error's kind and, where given, its exact text.
#pragma once

#include <gmock/gmock.h>

#include <optional>
#include <ostream>
#include <string>

#include "common/mongos/error.hpp"

namespace orvik::mongos {

// The kind's name, so that a failed expectation says which kind it saw.
inline const char* KindName(Error::Kind kind) {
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
  return "?";
}

// How GoogleTest prints an error in a failed expectation.
inline void PrintTo(const Error& err, std::ostream* os) {
  *os << KindName(err.kind()) << " \"" << err.Text() << "\"";
}

}  // namespace orvik::mongos

namespace orvik::testing {

class ErrorIsMatcher {
 public:
  using is_gtest_matcher = void;
  ErrorIsMatcher(mongos::Error::Kind kind, std::optional<std::string> text)
      : kind_(kind), text_(std::move(text)) {}

  bool MatchAndExplain(const mongos::Error& err, ::testing::MatchResultListener*) const {
    return err.kind() == kind_ && (!text_ || err.Text() == *text_);
  }
  void DescribeTo(std::ostream* os) const {
    *os << "is an error of kind " << mongos::KindName(kind_);
    if (text_) *os << " reading \"" << *text_ << "\"";
  }
  void DescribeNegationTo(std::ostream* os) const {
    *os << "is not ";
    DescribeTo(os);
  }

 private:
  mongos::Error::Kind kind_;
  std::optional<std::string> text_;
};

// EXPECT_THAT(err, ErrorIs(Error::Kind::Cancelled, "context canceled")); without a text, any.
inline ErrorIsMatcher ErrorIs(mongos::Error::Kind kind, std::optional<std::string> text = std::nullopt) {
  return {kind, std::move(text)};
}

}  // namespace orvik::testing
