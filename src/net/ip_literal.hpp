// IPv4 and IPv6 address literals, read without the system's resolver: the proxy exceptions
// compare a host with addresses and ranges, and must agree on which texts are addresses.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tessaril::net {

// 16 bytes in network order; an IPv4 address as ::ffff:a.b.c.d.
using IpBytes = std::array<std::uint8_t, 16>;

// "a.b.c.d": four decimal numbers of at most 255, without leading zeros ("010" could mean 8 or
// 10, so it is no address at all).
std::optional<std::array<std::uint8_t, 4>> parseIpv4(std::string_view text);

// The text forms of RFC 4291: up to eight groups of one to four hex digits, one "::" for a run of
// zero groups, and a dotted IPv4 address in place of the last two groups. No zone, no brackets.
std::optional<IpBytes> parseIpv6(std::string_view text);

// An IPv4 literal (mapped) or an IPv6 one, whose zone ("%eth0") is dropped.
std::optional<IpBytes> parseIpLiteral(std::string_view text);

}  // namespace tessaril::net
