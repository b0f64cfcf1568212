#include "tool/orvik/model/database_name.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

namespace orvik::model {

namespace {

// MongoDB's limit on a database name, in bytes.
constexpr std::size_t kMaxNameBytes = 63;

// The code points of Unicode's categories Cc, Cf, Zl, Zp and Zs, as closed ranges.
constexpr std::pair<char32_t, char32_t> kUnseen[] = {
    {0x0000, 0x0020},   {0x007F, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x1680, 0x1680},
    {0x180E, 0x180E},   {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x2064},   {0x2066, 0x206F},
    {0x3000, 0x3000},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
};

constexpr std::string_view kForbidden = "/\\. \"$*<>:|?";

bool unseen(char32_t c) {
  return std::any_of(std::begin(kUnseen), std::end(kUnseen),
                     [c](const auto& range) { return c >= range.first && c <= range.second; });
}

// The code point that starts at `at`, and how many bytes it takes; nullopt when the bytes there
// are not UTF-8 (overlong forms and surrogates included).
std::optional<std::pair<char32_t, std::size_t>> decode(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return std::pair{char32_t(lead), std::size_t(1)};
  const std::size_t length = lead >= 0xF0 && lead <= 0xF4 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || at + length > text.size()) return std::nullopt;
  char32_t c = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (next & 0x3F);
  }
  constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  return std::pair{c, length};
}

// What a person reads back as it is written: ASCII letters and digits, '_' and '-'.
bool readable(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::string kindOf(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return "a control character";
  if (c == 0x2028 || c == 0x2029) return "a line or paragraph separator";
  if (c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F ||
      c == 0x3000) {
    return "a space";
  }
  return "a format character, which is invisible";
}

}  // namespace

std::string DatabaseNameFault(std::string_view name) {
  std::size_t character = 1;
  for (std::size_t at = 0; at < name.size(); ++character) {
    const auto decoded = decode(name, at);
    if (!decoded) return fmt::format("its byte {} is not UTF-8", at + 1);
    const auto [c, length] = *decoded;
    if (c < 0x80 && kForbidden.find(static_cast<char>(c)) != std::string_view::npos && c != ' ') {
      return fmt::format("its character {} is U+{:04X} ('{}'), which MongoDB forbids in a database name",
                         character, static_cast<uint32_t>(c), static_cast<char>(c));
    }
    if (unseen(c)) {
      return fmt::format("its character {} is U+{:04X}, {}", character, static_cast<uint32_t>(c), kindOf(c));
    }
    if (!readable(c)) {
      return c < 0x80
                 ? fmt::format("its character {} is U+{:04X} ('{}'), not an ASCII letter, digit, '_' or '-'",
                               character, static_cast<uint32_t>(c), static_cast<char>(c))
                 : fmt::format("its character {} is U+{:04X}, not an ASCII letter, digit, '_' or '-'",
                               character, static_cast<uint32_t>(c));
    }
    at += length;
  }
  if (name.size() > kMaxNameBytes) {
    return fmt::format("it is {} bytes long, over MongoDB's {}", name.size(), kMaxNameBytes);
  }
  return {};
}

}  // namespace orvik::model
