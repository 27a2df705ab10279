#include "net/ip_literal.hpp"

namespace tessaril::net {

std::optional<IpBytes> parseIpLiteral(std::string_view text) {
  if (auto v4 = parseIpv4(text))
    return IpBytes{0, 0, 0,    0,    0,        0,        0,        0,
                   0, 0, 0xff, 0xff, (*v4)[0], (*v4)[1], (*v4)[2], (*v4)[3]};
  return parseIpv6(text.substr(0, text.find('%')));
}

}  // namespace tessaril::net
