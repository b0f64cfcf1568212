// Whether a database name from a setting is one the store takes and a person can read back.
#pragma once

#include <string>
#include <string_view>

namespace orvik::model {

// What is wrong with `name` as the database of a setting, after the driver's unescaping; empty
// when nothing is. It names the first offending character by its code point and position, never
// the name: a byte that is not UTF-8, a control or format character (Unicode Cc, Cf), a line,
// paragraph or space separator (Zl, Zp, Zs, the ASCII space included), one of the characters
// MongoDB forbids in database names (/\. "$*<>:|?), any other character but an ASCII letter,
// digit, '_' or '-' (a name of look-alike letters, a combining mark or a private-use character
// would name a database of its own that nobody could tell from the one meant), or a name over
// MongoDB's 63 bytes. The store layer itself takes whatever MongoDB takes.
std::string DatabaseNameFault(std::string_view name);

}  // namespace orvik::model
