// IPv4 and IPv6 address literals, read without the system's resolver: the proxy exceptions
// compare a host with addresses and ranges, and must agree on which texts are addresses. The two
// parsers are constexpr, as the release host rule also runs at build time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessaril::net {

// 16 bytes in network order; an IPv4 address as ::ffff:a.b.c.d.
using IpBytes = std::array<std::uint8_t, 16>;

namespace detail {
constexpr int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace detail

// "a.b.c.d": four decimal numbers of at most 255, without leading zeros ("010" could mean 8 or
// 10, so it is no address at all).
constexpr std::optional<std::array<std::uint8_t, 4>> parseIpv4(std::string_view s) {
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

// The text forms of RFC 4291: up to eight groups of one to four hex digits, one "::" for a run of
// zero groups, and a dotted IPv4 address in place of the last two groups. No zone, no brackets.
constexpr std::optional<IpBytes> parseIpv6(std::string_view s) {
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
      int h = detail::hexValue(c);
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

// An IPv4 literal (mapped) or an IPv6 one, whose zone ("%eth0") is dropped.
std::optional<IpBytes> parseIpLiteral(std::string_view text);

}  // namespace tessaril::net
