// Database names from the settings: what the store would keep as a database of its own that no
// person can tell from the one they meant.
#include "tool/orvik/model/database_name.hpp"

#include <gtest/gtest.h>

namespace orvik::model {
namespace {

TEST(DatabaseNameFault, RefusesWhatNobodyCanSeeOrTheStoreForbids) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"stat\xc2\xa0", "its character 5 is U+00A0, a space"},
      {"stat\xe2\x80\x8b", "its character 5 is U+200B, a format character, which is invisible"},
      {"\xef\xbb\xbfstat", "its character 1 is U+FEFF, a format character, which is invisible"},
      {"stat\xc2\x85", "its character 5 is U+0085, a control character"},
      {"stat\n", "its character 5 is U+000A, a control character"},
      {"st\xe2\x80\xa8"
       "at",
       "its character 3 is U+2028, a line or paragraph separator"},
      {"st at", "its character 3 is U+0020, a space"},
      {"st\xe3\x80\x80"
       "at",
       "its character 3 is U+3000, a space"},
      {"stat\xf3\xa0\x80\x81", "its character 5 is U+E0001, a format character, which is invisible"},
      {"st.at", "its character 3 is U+002E ('.'), which MongoDB forbids in a database name"},
      {"a/b", "its character 2 is U+002F ('/'), which MongoDB forbids in a database name"},
      {"a$b", "its character 2 is U+0024 ('$'), which MongoDB forbids in a database name"},
      {"stat\xff", "its byte 5 is not UTF-8"},
      {"stat\xc0\xae", "its byte 5 is not UTF-8"},          // an overlong '.'
      {"stat\xe0\x80\xae", "its byte 5 is not UTF-8"},      // '.' overlong in three bytes
      {"stat\xf0\x80\x80\xae", "its byte 5 is not UTF-8"},  // and in four
      {"stat\xe0\x9f\xbf", "its byte 5 is not UTF-8"},      // U+07FF overlong in three bytes
      {"stat\xf0\x8f\xbf\xbf", "its byte 5 is not UTF-8"},  // U+FFFF overlong in four
      {"stat\xf4\x90\x80\x80", "its byte 5 is not UTF-8"},  // past U+10FFFF
      {"stat\xed\xa0\x80", "its byte 5 is not UTF-8"},      // a surrogate
      {"stat\xe2\x80", "its byte 5 is not UTF-8"},          // cut short
      {std::string(64, 's'), "it is 64 bytes long, over MongoDB's 63"},
      // Characters that look like others, or like nothing, though no category above holds them.
      {"st\xd0\xb0t", "its character 3 is U+0430, not an ASCII letter, digit, '_' or '-'"},  // Cyrillic a
      {"stat\xcd\x8f",
       "its character 5 is U+034F, not an ASCII letter, digit, '_' or '-'"},  // grapheme joiner
      {"stat\xef\xb8\x8f", "its character 5 is U+FE0F, not an ASCII letter, digit, '_' or '-'"},  // selector
      {"stat\xe3\x85\xa4", "its character 5 is U+3164, not an ASCII letter, digit, '_' or '-'"},  // filler
      {"stat\xe2\xa0\x80", "its character 5 is U+2800, not an ASCII letter, digit, '_' or '-'"},  // braille
      {"stat\xee\x80\x80",
       "its character 5 is U+E000, not an ASCII letter, digit, '_' or '-'"},  // private use
      {"stat\xef\xbf\xbe",
       "its character 5 is U+FFFE, not an ASCII letter, digit, '_' or '-'"},  // noncharacter
      {"\xe7\xbb\x9f\xe8\xae\xa1", "its character 1 is U+7EDF, not an ASCII letter, digit, '_' or '-'"},
      {"stat%25", "its character 5 is U+0025 ('%'), not an ASCII letter, digit, '_' or '-'"},
      {"stat+1", "its character 5 is U+002B ('+'), not an ASCII letter, digit, '_' or '-'"},
  };
  for (const auto& [name, fault] : cases) {
    SCOPED_TRACE(fault);
    EXPECT_EQ(DatabaseNameFault(name), fault);
  }
}

TEST(DatabaseNameFault, TakesNamesPeopleWrite) {
  for (const std::string& name :
       std::vector<std::string>{"stat", "Stat", "users_2026", "stat-eu", "STAT_EU-2", std::string(63, 's')}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(DatabaseNameFault(name), "");
  }
}

}  // namespace
}  // namespace orvik::model
