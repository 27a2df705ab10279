#include "uri_match.hpp"

#include <cctype>
#include <cstdint>

namespace tessaril::standin {

bool globMatches(std::string_view pattern, std::string_view text) {
  if (pattern.empty()) return text.empty();
  if (pattern[0] == '*') {
    for (std::size_t skip = 0; skip <= text.size(); ++skip) {
      if (globMatches(pattern.substr(1), text.substr(skip))) return true;
    }
    return false;
  }
  if (text.empty()) return false;
  if (pattern[0] == '\\' && pattern.size() > 1) {
    return pattern[1] == text[0] && globMatches(pattern.substr(2), text.substr(1));
  }
  if (pattern[0] == '?' || pattern[0] == text[0]) {
    return globMatches(pattern.substr(1), text.substr(1));
  }
  return false;
}

bool absoluteUri(std::string_view uri) {
  std::size_t colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(std::uint8_t(uri[0]))) {
    return false;
  }
  for (char c : uri.substr(0, colon)) {
    if (!std::isalnum(std::uint8_t(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  for (char c : uri) {
    if (std::uint8_t(c) <= ' ') return false;
  }
  return true;
}

}  // namespace tessaril::standin
