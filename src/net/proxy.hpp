// Which proxy a request goes through, decided from the environment as read once per process:
// HTTPS_PROXY/https_proxy for https URLs, HTTP_PROXY/http_proxy for http URLs (upper case first),
// NO_PROXY/no_proxy for the exceptions, and never a proxy for the local machine. curl's own
// environment handling differs (it ignores HTTP_PROXY, for one), so the client hands curl the
// decision made here and switches curl's own off.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaril::net {

struct ProxyEnvironment {
  std::string httpProxy;
  std::string httpsProxy;
  std::string noProxy;
};

// Reads the variables through getenv (injectable for tests): for each, the upper-case name
// first, then the lower-case one; an empty value counts as unset.
ProxyEnvironment readProxyEnvironment(const std::function<const char*(const char*)>& getenv);

class ProxySettings {
 public:
  explicit ProxySettings(const ProxyEnvironment& env);

  // The proxy URL for a request to scheme://host:port ("" for a direct connection). host is
  // without IPv6 brackets; port is the effective port (the scheme's default when the URL has
  // none). NO_PROXY entries: "*" (everything), a host name matching itself and its subdomains
  // ("example.com"), a leading dot or "*." for subdomains only (".example.com"), an IP address,
  // a CIDR range ("10.0.0.0/8"), each optionally with ":port". "localhost" and loopback
  // addresses are never proxied.
  std::string proxyFor(std::string_view scheme, std::string_view host, std::string_view port) const;

  // The settings of this process, from its environment as it is at the first call.
  static const ProxySettings& process();

 private:
  struct Ip {
    std::array<std::uint8_t, 16> bytes{};  // IPv4 as ::ffff:a.b.c.d
    bool operator==(const Ip&) const = default;
  };
  struct IpRule {
    Ip ip;
    int prefixBits = 128;  // 128 for a single address
    std::string port;      // "" for any port
  };
  struct DomainRule {
    std::string suffix;  // with its leading dot
    bool matchSelf;      // "example.com" matches example.com too; ".example.com" does not
    std::string port;
  };
  static bool parseIp(std::string_view text, Ip* out);
  bool exempt(std::string_view host, std::string_view port) const;

  std::string http_;
  std::string https_;
  bool all_ = false;
  std::vector<IpRule> ipRules_;
  std::vector<DomainRule> domainRules_;
};

}  // namespace tessaril::net
