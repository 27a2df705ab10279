// Address literals as the proxy exceptions read them: which texts are addresses, and which bytes.
#include "net/ip_literal.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessaril::net {
namespace {

std::string hex(const IpBytes& b) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (std::uint8_t x : b) {
    s += digits[x >> 4];
    s += digits[x & 15];
  }
  return s;
}

TEST(IpLiteral, AddressesAndTheirBytes) {
  struct Case {
    const char* text;
    const char* bytes;  // 32 hex digits, or nullptr for "not an address"
  } cases[] = {
      // IPv4, mapped into IPv6.
      {"127.0.0.1", "00000000000000000000ffff7f000001"},
      {"0.0.0.0", "00000000000000000000ffff00000000"},
      {"255.255.255.255", "00000000000000000000ffffffffffff"},
      {"256.0.0.1", nullptr},
      {"1.2.3", nullptr},
      {"1.2.3.4.5", nullptr},
      {"1.2.3.4.", nullptr},
      {".1.2.3.4", nullptr},
      {"1..3.4", nullptr},
      {"1234.1.1.1", nullptr},
      {"01.2.3.4", nullptr},  // octal or decimal: neither
      {"1.2.3.00", nullptr},
      {"0x7f.0.0.1", nullptr},
      {"2130706433", nullptr},
      {" 1.2.3.4", nullptr},
      {"+1.2.3.4", nullptr},
      {"", nullptr},
      // IPv6.
      {"::", "00000000000000000000000000000000"},
      {"::1", "00000000000000000000000000000001"},
      {"1::", "00010000000000000000000000000000"},
      {"2001:DB8::a:1", "20010db80000000000000000000a0001"},
      {"1:2:3:4:5:6:7:8", "00010002000300040005000600070008"},
      {"1:2:3:4:5:6:7::", "00010002000300040005000600070000"},
      {"::2:3:4:5:6:7:8", "00000002000300040005000600070008"},
      {"1:0:0:4::8", "00010000000000040000000000000008"},
      {"::ffff:127.0.0.1", "00000000000000000000ffff7f000001"},
      {"::1.2.3.4", "00000000000000000000000001020304"},
      {"1:2:3:4:5:6:1.2.3.4", "00010002000300040005000601020304"},
      {"fe80::1%eth0", "fe800000000000000000000000000001"},
      {"1:2:3:4:5:6:7:8:9", nullptr},
      {"1:2:3:4::5:6:7:8", nullptr},  // "::" must stand for at least one group
      {"1:2:3:4:5:6:7", nullptr},
      {"1::2::3", nullptr},
      {":::", nullptr},
      {":1", nullptr},
      {"1:", nullptr},
      {"12345::", nullptr},
      {"g::1", nullptr},
      {"1:2:3:4:5:6:7:1.2.3.4", nullptr},
      {"::1.2.3", nullptr},
      {"1.2.3.4::", nullptr},
      {"::1.2.3.4:5", nullptr},
      {"[::1]", nullptr},
      {"example.com", nullptr},
  };
  for (const auto& tc : cases) {
    auto got = parseIpLiteral(tc.text);
    if (!tc.bytes) {
      EXPECT_FALSE(got) << '"' << tc.text << "\" read as " << hex(*got);
      continue;
    }
    ASSERT_TRUE(got) << '"' << tc.text << '"';
    EXPECT_EQ(hex(*got), tc.bytes) << '"' << tc.text << '"';
  }
}

}  // namespace
}  // namespace tessaril::net
