// Removing the secrets of a connection string from texts that may quote them.
#pragma once

#include <string>

namespace orvik::mongos {

// Replaces every form of the connection string's password in the text by "xxxxx": as written
// in the string, decoded, and percent-encoded again. A form counts only where it does not run
// on into a word, so that a short password leaves the rest of a message intact. When the
// string's credentials cannot be told apart (an unencoded "@" or ":" in the password), the
// whole user information, from the scheme to the last "@" of the authority, is a form too.
std::string RedactSecret(std::string text, const std::string& url);

}  // namespace orvik::mongos
