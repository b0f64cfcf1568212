// A matcher of how a call ended: the error's kind and, where given, its exact text.
#pragma once

#include <gmock/gmock.h>

#include <optional>
#include <ostream>
#include <string>

#include "common/mongos/error.hpp"

namespace orvik::mongos {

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
