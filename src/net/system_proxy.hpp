// The proxy that the system's own settings give a request, followed when no proxy variable is
// set: on Windows, the current user's Internet settings (a fixed proxy with its exceptions, a
// proxy auto-configuration script, or auto-detection), which players set in Internet Options or
// receive from their network's administrator. The rules are here, the same on every platform;
// the system calls are behind SystemProxySource, in the platform file (win32/system_proxy.cpp;
// posix/system_proxy.cpp, whose system has no such setting).
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "net/proxy.hpp"

namespace tessaril::net {

// The settings as the system reports them.
struct SystemProxySettings {
  bool autoDetect = false;    // "Automatically detect settings" (WPAD)
  std::string autoConfigUrl;  // "Use setup script": the address of the script
  std::string proxyServer;    // "Use a proxy server": "host:port", or "https=host:port;http=..."
  std::string bypass;         // its exceptions: "<local>;*.example.org;10.*"
};

// What the automatic configuration answers for one URL.
struct AutoProxyAnswer {
  // The proxies to try in order: a script's own answer ("PROXY a:3128; DIRECT") or the system's
  // list form of it ("a:3128;b:3128"); "DIRECT" when it says to go direct. Nothing on failure.
  std::optional<std::string> proxies;
  std::string failure;  // why there is no answer
  // No script was found or could be fetched: asking again for another URL would not help.
  bool failsForEveryUrl = false;
};

// What the code needs of the system.
class SystemProxySource {
 public:
  virtual ~SystemProxySource() = default;
  // The current user's settings.
  virtual SystemProxySettings settings() = 0;
  // Runs the automatic configuration for url. May block for as long as the script or its server
  // take (a script that loops, a server that stalls): the caller bounds its wait, and may leave
  // the call running, so it must be safe on a thread of its own.
  virtual AutoProxyAnswer autoProxyFor(const std::string& url,
                                       const SystemProxySettings& settings) = 0;
};

// This platform's source; null where the system has no such setting.
std::shared_ptr<SystemProxySource> systemProxySource();

// A proxy named "host", "host:port" or "http://host:port" (one trailing "/" allowed), as the
// proxy URL the client hands libcurl ("http://host:port", port 80 when none is given); nothing,
// with *why set, for anything else: a scheme other than http, a path, user info, a port outside
// 1-65535, a host that is empty or holds other characters than a name or an address does.
std::optional<std::string> systemProxyUrl(std::string_view text, std::string* why);

// The exceptions of a fixed proxy, as Windows writes them: entries separated by ';', ',' or
// blanks, each a host pattern where '*' stands for any run of characters ("*.example.org",
// "10.*", "intranet"), optionally with "http://" or "https://" in front (that scheme only) and a
// ":port" behind (that port only); "<local>" for every name without a dot. Names compare without
// regard to case; a bare name matches that name alone, not the names under it.
class BypassList {
 public:
  explicit BypassList(std::string_view text);
  bool matches(std::string_view scheme, std::string_view host, std::string_view port) const;

 private:
  struct Entry {
    std::string scheme;  // "" for any
    std::string pattern;
    std::string port;  // "" for any
  };
  bool local_ = false;
  std::vector<Entry> entries_;
};

// A fixed proxy setting ("Use a proxy server" and its exceptions). ProxyServer is a list of
// entries separated by ';' or blanks: "host:port" for every scheme, or "<scheme>=host:port" for
// one ("http", "https"; "ftp" and "socks" never apply to this client's requests). A scheme's own
// entries come before the entries for every scheme.
class FixedProxy {
 public:
  FixedProxy(std::string_view proxyServer, std::string_view bypass);

  // The proxies for the request, in order ("" for a direct connection): {""} when the request's
  // scheme has no entry or the exceptions list its host. An error when every entry for the
  // scheme is unusable, naming them: the setting is wrong, and going direct instead would hide
  // it behind a connection error on a network that lets nothing out directly.
  Result<std::vector<std::string>> proxiesFor(std::string_view scheme, std::string_view host,
                                              std::string_view port) const;

 private:
  struct Entry {
    std::string scheme;  // "" for every scheme
    std::string url;     // "" when unusable
    std::string written;
    std::string why;
  };
  std::vector<Entry> entries_;
  BypassList bypass_;
};

// The routes an automatic configuration's answer gives, in order ("" for DIRECT): "PROXY h:p"
// and "HTTP h:p" entries, "DIRECT", and the bare "h:p" entries of the system's list form.
// Entries it cannot use (SOCKS, HTTPS proxies, anything malformed) are left out; empty when no
// entry is usable.
std::vector<std::string> routesFromAutoProxyAnswer(std::string_view answer);

// The system's settings applied to requests: read once, when the object is made.
class SystemProxy {
 public:
  explicit SystemProxy(std::shared_ptr<SystemProxySource> source);

  // The routes for a request to url (not the local machine: the caller has ruled that out).
  // The automatic configuration comes first, given at most half the time the request has left
  // before `deadline`, so that the fixed proxy, or a direct connection, still has the other
  // half when it fails or stalls; a failure that would recur for every URL (no script found or
  // fetched, a script that did not answer in time) is remembered, and later requests go
  // straight to the fixed proxy or a direct connection.
  Result<ProxyRoutes> routesFor(const RequestUrl& url,
                                std::chrono::steady_clock::time_point deadline);

 private:
  AutoProxyAnswer ask(const std::string& url, std::chrono::milliseconds limit);

  std::shared_ptr<SystemProxySource> source_;
  SystemProxySettings settings_;
  std::optional<FixedProxy> fixed_;
  bool automatic_ = false;
  std::atomic<bool> automaticFailed_{false};
  std::mutex mu_;
  std::string failedNote_;  // why the automatic configuration is no longer asked
};

}  // namespace tessaril::net
