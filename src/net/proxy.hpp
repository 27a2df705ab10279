// Which proxy a request goes through, decided from the environment as read once per process:
// HTTPS_PROXY/https_proxy for https URLs, HTTP_PROXY/http_proxy for http URLs (upper case first),
// NO_PROXY/no_proxy for the exceptions, and never a proxy for the local machine. When none of the
// four proxy variables is set, the system's own proxy settings decide instead (system_proxy.hpp;
// Windows players set their proxy there, not in variables), read once too. curl's own
// environment handling differs (it ignores HTTP_PROXY, for one), so the client hands curl the
// decision made here and switches curl's own off.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "net/url.hpp"

namespace tessaril::net {

class SystemProxy;
class SystemProxySource;

// "localhost" and the loopback addresses (127.0.0.0/8, ::1, ::ffff:127.x.y.z): never proxied.
bool isLocalMachine(std::string_view host);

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

// Where one request may go, in order of preference.
struct ProxyRoutes {
  // Proxy URLs, "" for a direct connection. A proxy that cannot be reached hands the request to
  // the next route, as an automatic configuration's "PROXY a:3128; DIRECT" means.
  std::vector<std::string> proxies{""};
  // The proxies come from the system's settings: one that asks for Windows sign-in is answered
  // with the user's own credentials where libcurl can do it.
  bool systemProxy = false;
  // Why the system's automatic configuration was not followed, for the error of a request that
  // then fails; "" when it was, or there is none.
  std::string note;
};

// The whole rule: the variables when any proxy variable is set, the system's settings otherwise.
class ProxyChoice {
 public:
  ProxyChoice(const ProxyEnvironment& env, std::shared_ptr<SystemProxySource> system);
  ~ProxyChoice();
  ProxyChoice(const ProxyChoice&) = delete;
  ProxyChoice& operator=(const ProxyChoice&) = delete;

  // The routes for a request to url that must have an answer before `deadline`.
  Result<ProxyRoutes> routesFor(const RequestUrl& url,
                                std::chrono::steady_clock::time_point deadline) const;

  // The rule of this process: its environment, and this platform's system settings, as they are
  // at the first call.
  static const ProxyChoice& process();

 private:
  bool fromEnvironment_;
  ProxySettings environment_;
  std::unique_ptr<SystemProxy> system_;  // when no proxy variable is set
};

}  // namespace tessaril::net
