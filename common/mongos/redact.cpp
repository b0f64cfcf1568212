#include "common/mongos/redact.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

namespace orvik::mongos {

namespace {

bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// The user information of the string as written: from the scheme to the last "@" before the
// path or the options.
std::string_view userInfo(std::string_view url) {
  auto scheme = url.find("://");
  std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  std::size_t end = url.find_first_of("/?", start);
  std::string_view authority = url.substr(start, end == std::string_view::npos ? url.npos : end - start);
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return {};
  return authority.substr(0, at);
}

std::string percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string percentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (isWordChar(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out += {'%', kHex[u >> 4], kHex[u & 15]};
    }
  }
  return out;
}

// Replaces the occurrences of `secret` that stand on their own.
void replaceBounded(std::string& text, const std::string& secret) {
  const std::string mask = "xxxxx";
  for (auto pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos)) {
    const bool openLeft = pos == 0 || !isWordChar(text[pos - 1]) || !isWordChar(secret.front());
    const std::size_t after = pos + secret.size();
    const bool openRight = after == text.size() || !isWordChar(text[after]) || !isWordChar(secret.back());
    if (openLeft && openRight) {
      text.replace(pos, secret.size(), mask);
      pos += mask.size();
    } else {
      pos += 1;
    }
  }
}

}  // namespace

std::string RedactSecret(std::string text, const std::string& url) {
  const std::string_view info = userInfo(url);
  const auto colon = info.find(':');
  if (colon == std::string_view::npos) return text;
  const std::string_view raw = info.substr(colon + 1);
  std::vector<std::string> forms;
  // A password with an unencoded "@" or ":" has no single form the driver agrees on: the
  // driver may split it anywhere, and quote any piece as a host or a password.
  if (raw.find_first_of("@:") != std::string_view::npos) {
    forms.emplace_back(info);
    for (std::size_t start = 0; start <= raw.size();) {
      auto end = std::min(raw.find_first_of("@:", start), raw.size());
      forms.emplace_back(raw.substr(start, end - start));
      start = end + 1;
    }
  }
  forms.emplace_back(raw);
  forms.push_back(percentDecode(raw));
  forms.push_back(percentEncode(forms.back()));
  // The driver lower-cases what it takes for a host name, which a misread password may be.
  for (std::size_t i = 0, n = forms.size(); i < n; ++i) {
    std::string lowered = forms[i];
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lowered != forms[i]) forms.push_back(std::move(lowered));
  }
  std::sort(forms.begin(), forms.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  for (const auto& form : forms) {
    if (!form.empty()) replaceBounded(text, form);
  }
  return text;
}

}  // namespace orvik::mongos
