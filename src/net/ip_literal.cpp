#include "net/ip_literal.hpp"

#include <cstddef>

namespace tessaril::net {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::array<std::uint8_t, 4>> parseIpv4(std::string_view s) {
  std::array<std::uint8_t, 4> out{};
  for (std::size_t part = 0; part < 4; ++part) {
    if (part > 0) {
      if (s.empty() || s.front() != '.') return std::nullopt;
      s.remove_prefix(1);
    }
    std::size_t digits = 0;
    int value = 0;
    while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9' && digits < 3) {
      value = value * 10 + (s[digits] - '0');
      ++digits;
    }
    if (digits == 0 || value > 255 || (digits > 1 && s.front() == '0')) return std::nullopt;
    out[part] = static_cast<std::uint8_t>(value);
    s.remove_prefix(digits);
  }
  if (!s.empty()) return std::nullopt;
  return out;
}

std::optional<IpBytes> parseIpv6(std::string_view s) {
  IpBytes out{};
  std::size_t filled = 0;            // bytes written so far
  std::optional<std::size_t> gapAt;  // where "::" stands, in bytes
  if (s.starts_with("::")) {
    gapAt = 0;
    s.remove_prefix(2);
  } else if (s.starts_with(':')) {
    return std::nullopt;
  }
  while (!s.empty()) {
    // A dotted IPv4 address ends the text and takes the last four bytes.
    std::size_t end = s.find(':');
    std::string_view group = s.substr(0, end);
    if (end == std::string_view::npos && group.find('.') != std::string_view::npos) {
      auto v4 = parseIpv4(group);
      if (!v4 || filled + 4 > 16) return std::nullopt;
      for (std::uint8_t b : *v4) out[filled++] = b;
      s = {};
      break;
    }
    if (group.empty() || group.size() > 4 || filled + 2 > 16) return std::nullopt;
    int value = 0;
    for (char c : group) {
      int h = hexValue(c);
      if (h < 0) return std::nullopt;
      value = value * 16 + h;
    }
    out[filled++] = static_cast<std::uint8_t>(value >> 8);
    out[filled++] = static_cast<std::uint8_t>(value & 0xff);
    if (end == std::string_view::npos) break;
    s.remove_prefix(end + 1);
    if (s.starts_with(':')) {
      if (gapAt) return std::nullopt;  // a second "::"
      gapAt = filled;
      s.remove_prefix(1);
    } else if (s.empty()) {
      return std::nullopt;  // a single trailing ':'
    }
  }
  if (gapAt) {
    // "::" stands for at least one zero group.
    if (filled == 16) return std::nullopt;
    std::size_t tail = filled - *gapAt;
    for (std::size_t i = 0; i < tail; ++i) out[15 - i] = out[filled - 1 - i];
    for (std::size_t i = *gapAt; i < 16 - tail; ++i) out[i] = 0;
  } else if (filled != 16) {
    return std::nullopt;
  }
  return out;
}

std::optional<IpBytes> parseIpLiteral(std::string_view text) {
  if (auto v4 = parseIpv4(text))
    return IpBytes{0, 0, 0,    0,    0,        0,        0,        0,
                   0, 0, 0xff, 0xff, (*v4)[0], (*v4)[1], (*v4)[2], (*v4)[3]};
  return parseIpv6(text.substr(0, text.find('%')));
}

}  // namespace tessaril::net
