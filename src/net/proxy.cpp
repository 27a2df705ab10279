#include "net/proxy.hpp"

#include <cstdlib>
#include <cstring>

#include "net/ip_literal.hpp"
#include "net/system_proxy.hpp"

namespace tessaril::net {
namespace {

std::string firstSet(const std::function<const char*(const char*)>& getenv, const char* upper,
                     const char* lowerName) {
  for (const char* name : {upper, lowerName}) {
    const char* v = getenv(name);
    if (v && *v) return v;
  }
  return {};
}

std::string toLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A proxy value without a scheme ("proxy:3128") means an HTTP proxy.
std::string proxyUrl(std::string_view value) {
  value = trim(value);
  if (value.empty()) return {};
  if (value.find("://") == std::string_view::npos) return "http://" + std::string(value);
  return std::string(value);
}

// Splits "host:port", "[v6]:port", "[v6]", "host" or a bare IPv6 address into host and port.
void splitHostPort(std::string_view s, std::string_view* host, std::string_view* port) {
  *port = {};
  if (s.starts_with('[')) {
    auto close = s.find(']');
    if (close != std::string_view::npos) {
      *host = s.substr(1, close - 1);
      if (close + 1 < s.size() && s[close + 1] == ':') *port = s.substr(close + 2);
      return;
    }
  }
  auto colon = s.rfind(':');
  if (colon != std::string_view::npos && s.find(':') == colon) {
    *host = s.substr(0, colon);
    *port = s.substr(colon + 1);
    return;
  }
  *host = s;  // a name, or an IPv6 address without brackets
}

}  // namespace

ProxyEnvironment readProxyEnvironment(const std::function<const char*(const char*)>& getenv) {
  return {firstSet(getenv, "HTTP_PROXY", "http_proxy"),
          firstSet(getenv, "HTTPS_PROXY", "https_proxy"), firstSet(getenv, "NO_PROXY", "no_proxy")};
}

bool ProxySettings::parseIp(std::string_view text, Ip* out) {
  auto bytes = parseIpLiteral(text);
  if (!bytes) return false;
  out->bytes = *bytes;
  return true;
}

ProxySettings::ProxySettings(const ProxyEnvironment& env)
    : http_(proxyUrl(env.httpProxy)), https_(proxyUrl(env.httpsProxy)) {
  std::string_view list = env.noProxy;
  while (!list.empty()) {
    auto comma = list.find(',');
    std::string entry = toLower(trim(list.substr(0, comma)));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") {
      all_ = true;
      return;
    }
    // CIDR: address/bits
    if (auto slash = entry.find('/'); slash != std::string::npos) {
      Ip ip;
      std::string_view addr = std::string_view(entry).substr(0, slash);
      std::string bitsText = entry.substr(slash + 1);
      char* end = nullptr;
      long bits = std::strtol(bitsText.c_str(), &end, 10);
      if (bitsText.empty() || *end != '\0' || !parseIp(addr, &ip)) continue;
      bool v4 = addr.find(':') == std::string_view::npos;
      if (bits < 0 || bits > (v4 ? 32 : 128)) continue;
      ipRules_.push_back({ip, static_cast<int>(v4 ? bits + 96 : bits), ""});
      continue;
    }
    std::string_view host, port;
    splitHostPort(entry, &host, &port);
    if (host.empty()) continue;
    if (Ip ip; parseIp(host, &ip)) {
      ipRules_.push_back({ip, 128, std::string(port)});
      continue;
    }
    // Kept as a suffix with its leading dot ("*.a.org" and "a.org" as ".a.org"). Built by
    // appending: an insert at the front makes GCC 12 at -O3 warn of an overlapping copy that
    // cannot happen (-Wrestrict).
    std::string_view domain = host.starts_with("*.") ? host.substr(1) : host;
    bool matchSelf = !domain.starts_with('.');
    std::string name = matchSelf ? "." : "";
    name += domain;
    if (name == ".") continue;
    domainRules_.push_back({std::move(name), matchSelf, std::string(port)});
  }
}

bool isLocalMachine(std::string_view hostIn) {
  std::string host = toLower(hostIn);
  if (host == "localhost") return true;
  auto ip = parseIpLiteral(host);
  if (!ip) return false;
  static const IpBytes v6Loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  bool v4Loopback = (*ip)[10] == 0xff && (*ip)[11] == 0xff && (*ip)[12] == 127 &&
                    std::memcmp(ip->data(), "\0\0\0\0\0\0\0\0\0\0", 10) == 0;
  return v4Loopback || *ip == v6Loopback;
}

bool ProxySettings::exempt(std::string_view hostIn, std::string_view port) const {
  // The local machine is reached directly, whatever NO_PROXY says.
  if (isLocalMachine(hostIn)) return true;
  if (all_) return true;
  std::string host = toLower(hostIn);
  Ip ip;
  bool isIp = parseIp(host, &ip);
  if (isIp) {
    for (const auto& r : ipRules_) {
      if (!r.port.empty() && r.port != port) continue;
      int full = r.prefixBits / 8, rest = r.prefixBits % 8;
      bool match = std::memcmp(ip.bytes.data(), r.ip.bytes.data(), full) == 0;
      if (match && rest) {
        auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
        match = (ip.bytes[full] & mask) == (r.ip.bytes[full] & mask);
      }
      if (match) return true;
    }
  }
  for (const auto& r : domainRules_) {
    if (!r.port.empty() && r.port != port) continue;
    if (host.ends_with(r.suffix) || (r.matchSelf && host == std::string_view(r.suffix).substr(1)))
      return true;
  }
  return false;
}

std::string ProxySettings::proxyFor(std::string_view scheme, std::string_view host,
                                    std::string_view port) const {
  const std::string* proxy = scheme == "https" ? &https_ : scheme == "http" ? &http_ : nullptr;
  if (!proxy || proxy->empty() || exempt(host, port)) return {};
  return *proxy;
}

ProxyChoice::ProxyChoice(const ProxyEnvironment& env, std::shared_ptr<SystemProxySource> system)
    : fromEnvironment_(!env.httpProxy.empty() || !env.httpsProxy.empty()), environment_(env) {
  if (!fromEnvironment_ && system) system_ = std::make_unique<SystemProxy>(std::move(system));
}

ProxyChoice::~ProxyChoice() = default;

Result<ProxyRoutes> ProxyChoice::routesFor(const RequestUrl& url,
                                           std::chrono::steady_clock::time_point deadline) const {
  if (fromEnvironment_) {
    ProxyRoutes routes;
    routes.proxies = {environment_.proxyFor(url.scheme, url.host, url.port)};
    return routes;
  }
  // The system's automatic configuration is not even asked about the local machine.
  if (!system_ || isLocalMachine(url.host)) return ProxyRoutes{};
  return system_->routesFor(url, deadline);
}

const ProxyChoice& ProxyChoice::process() {
  static const ProxyChoice choice(
      readProxyEnvironment([](const char* name) { return std::getenv(name); }),
      systemProxySource());
  return choice;
}

}  // namespace tessaril::net
