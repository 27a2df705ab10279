#include "net/system_proxy.hpp"

#include <algorithm>
#include <condition_variable>
#include <utility>

#include "net/ip_literal.hpp"
#include "sys/detached_thread.hpp"

namespace tessaril::net {
namespace {

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string toLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The pieces of text between any of the separators, empty pieces left out.
std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && separators.find(text[i]) == std::string_view::npos) continue;
    if (i > start) pieces.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  return pieces;
}

constexpr std::string_view kBlanks = " \t\r\n";

bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

// '*' matches any run of characters, itself included.
bool wildcardMatch(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// "[v6]:port", "[v6]", "host:port" or "host" (a bare IPv6 address is a host without a port).
void splitHostPort(std::string_view s, std::string_view* host, std::string_view* port,
                   bool* bracketed) {
  *port = {};
  *bracketed = false;
  if (s.starts_with('[')) {
    auto close = s.find(']');
    if (close != std::string_view::npos) {
      *bracketed = true;
      *host = s.substr(1, close - 1);
      std::string_view rest = s.substr(close + 1);
      if (rest.starts_with(':')) *port = rest.substr(1);
      if (!rest.empty() && !rest.starts_with(':')) *host = s;  // junk after the bracket
      return;
    }
  }
  auto colon = s.find(':');
  if (colon != std::string_view::npos && s.find(':', colon + 1) == std::string_view::npos) {
    *host = s.substr(0, colon);
    *port = s.substr(colon + 1);
    return;
  }
  *host = s;
}

std::string millisecondsText(std::chrono::milliseconds d) {
  return std::to_string(d.count()) + " ms";
}

}  // namespace

std::optional<std::string> systemProxyUrl(std::string_view text, std::string* why) {
  std::string_view rest = text;
  while (!rest.empty() && isBlank(rest.front())) rest.remove_prefix(1);
  while (!rest.empty() && isBlank(rest.back())) rest.remove_suffix(1);
  if (auto sep = rest.find("://"); sep != std::string_view::npos) {
    std::string scheme = toLower(rest.substr(0, sep));
    if (scheme != "http") {
      *why = "a proxy of scheme \"" + scheme + "\" (only http proxies are taken from it)";
      return std::nullopt;
    }
    rest.remove_prefix(sep + 3);
  }
  if (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.find_first_of("/?#") != std::string_view::npos) {
    *why = "a path (a proxy is a host and a port)";
    return std::nullopt;
  }
  if (rest.find('@') != std::string_view::npos) {
    *why = "user info (no credentials are taken from it)";
    return std::nullopt;
  }
  std::string_view host, port;
  bool bracketed = false;
  splitHostPort(rest, &host, &port, &bracketed);
  if (host.empty()) {
    *why = "no host";
    return std::nullopt;
  }
  bool hostOk =
      bracketed ? parseIpv6(host).has_value() : std::all_of(host.begin(), host.end(), isNameChar);
  if (!hostOk) {
    *why = "not a host name or address";
    return std::nullopt;
  }
  std::string portText = "80";  // WinHTTP's own default for a proxy without one
  if (!port.empty() || rest.ends_with(':')) {
    bool digits =
        !port.empty() && port.size() <= 5 &&
        std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
    int number = digits ? std::stoi(std::string(port)) : 0;
    if (number < 1 || number > 65535) {
      *why = "a port outside 1-65535";
      return std::nullopt;
    }
    portText = std::to_string(number);
  }
  // Appended piece by piece: "[" + host + "]" trips GCC 12's -Wrestrict at -O3.
  std::string url = "http://";
  if (bracketed) {
    url += '[';
    url += host;
    url += ']';
  } else {
    url += toLower(host);
  }
  url += ':';
  url += portText;
  return url;
}

BypassList::BypassList(std::string_view text) {
  for (std::string_view piece : split(text, "; \t\r\n,")) {
    std::string entry = toLower(piece);
    if (entry == "<local>") {
      local_ = true;
      continue;
    }
    // The local machine is never proxied anyway; "<-loopback>" cannot change that.
    if (entry == "<-loopback>") continue;
    Entry e;
    std::string_view rest = entry;
    if (auto sep = rest.find("://"); sep != std::string_view::npos) {
      e.scheme = std::string(rest.substr(0, sep));
      rest.remove_prefix(sep + 3);
    }
    std::string_view host, port;
    bool bracketed = false;
    splitHostPort(rest, &host, &port, &bracketed);
    e.pattern = std::string(host);
    if (port != "*") e.port = std::string(port);
    if (!e.pattern.empty()) entries_.push_back(std::move(e));
  }
}

bool BypassList::matches(std::string_view scheme, std::string_view hostIn,
                         std::string_view port) const {
  std::string host = toLower(hostIn);
  if (local_ && host.find('.') == std::string::npos && !parseIpLiteral(host)) return true;
  for (const Entry& e : entries_) {
    if (!e.scheme.empty() && e.scheme != scheme) continue;
    if (!e.port.empty() && e.port != port) continue;
    if (wildcardMatch(e.pattern, host)) return true;
  }
  return false;
}

FixedProxy::FixedProxy(std::string_view proxyServer, std::string_view bypass) : bypass_(bypass) {
  for (std::string_view piece : split(proxyServer, "; \t\r\n")) {
    Entry e;
    e.written = std::string(piece);
    std::string_view value = piece;
    auto eq = piece.find('=');
    if (eq != std::string_view::npos && piece.find("://") > eq) {
      e.scheme = toLower(piece.substr(0, eq));
      value = piece.substr(eq + 1);
      if (e.scheme.empty()) {
        e.why = "no scheme before \"=\"";
        entries_.push_back(std::move(e));
        continue;
      }
    }
    if (auto url = systemProxyUrl(value, &e.why)) e.url = std::move(*url);
    entries_.push_back(std::move(e));
  }
}

Result<std::vector<std::string>> FixedProxy::proxiesFor(std::string_view scheme,
                                                        std::string_view host,
                                                        std::string_view port) const {
  auto forScheme = [&](std::string_view s) {
    std::vector<const Entry*> out;
    for (const Entry& e : entries_)
      if (e.scheme == s) out.push_back(&e);
    return out;
  };
  std::vector<const Entry*> entries = forScheme(scheme);
  if (entries.empty()) entries = forScheme("");
  if (entries.empty() || bypass_.matches(scheme, host, port)) return std::vector<std::string>{""};
  std::vector<std::string> urls;
  std::string problems;
  for (const Entry* e : entries) {
    if (!e->url.empty()) {
      urls.push_back(e->url);
      continue;
    }
    problems += (problems.empty() ? "" : "; ") + ("\"" + e->written + "\": " + e->why);
  }
  if (!urls.empty()) return urls;
  return Error("the system's proxy setting names no proxy usable for " + std::string(scheme) +
               " requests (" + problems + ")");
}

std::vector<std::string> routesFromAutoProxyAnswer(std::string_view answer) {
  std::vector<std::string> routes;
  for (std::string_view entry : split(answer, ";")) {
    std::vector<std::string_view> words = split(entry, kBlanks);
    if (words.empty()) continue;
    std::string keyword = toLower(words[0]);
    std::string why;
    if (keyword == "direct") {
      if (words.size() == 1) routes.push_back("");
    } else if (keyword == "proxy" || keyword == "http") {
      if (words.size() != 2) continue;
      if (auto url = systemProxyUrl(words[1], &why)) routes.push_back(std::move(*url));
    } else if (keyword == "https" || keyword.starts_with("socks")) {
      continue;  // proxies this client does not speak to
    } else {
      // The system's list form: bare "host:port" entries, by ';' or blanks. The port is not
      // optional here: a word alone ("undefined") is what a script that answered nothing gives.
      for (std::string_view word : words)
        if (word.find(':') != std::string_view::npos)
          if (auto url = systemProxyUrl(word, &why)) routes.push_back(std::move(*url));
    }
  }
  return routes;
}

SystemProxy::SystemProxy(std::shared_ptr<SystemProxySource> source)
    : source_(std::move(source)), settings_(source_->settings()) {
  automatic_ = settings_.autoDetect || !settings_.autoConfigUrl.empty();
  if (!split(settings_.proxyServer, "; \t\r\n").empty())
    fixed_.emplace(settings_.proxyServer, settings_.bypass);
}

AutoProxyAnswer SystemProxy::ask(const std::string& url, std::chrono::milliseconds limit) {
  // The system's call cannot be cut short, so it runs on a thread of its own that is left behind
  // if it does not answer in time; what it shares with it is kept alive by both.
  struct Pending {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<AutoProxyAnswer> answer;
  };
  auto pending = std::make_shared<Pending>();
  const std::string which = settings_.autoConfigUrl.empty()
                                ? "the proxy auto-configuration found by auto-detection"
                                : "the proxy auto-configuration script " + settings_.autoConfigUrl;
  std::function<void()> lookup = [pending, source = source_, url, settings = settings_] {
    AutoProxyAnswer answer = source->autoProxyFor(url, settings);
    std::lock_guard<std::mutex> lock(pending->mu);
    pending->answer = std::move(answer);
    pending->cv.notify_all();
  };
  if (!sys::startDetached(std::move(lookup)))
    return {std::nullopt, which + " could not be asked: no thread could be started", false};
  std::unique_lock<std::mutex> lock(pending->mu);
  if (!pending->cv.wait_for(lock, limit, [&] { return pending->answer.has_value(); }))
    return {std::nullopt, which + " gave no answer within " + millisecondsText(limit), true};
  return *pending->answer;
}

Result<ProxyRoutes> SystemProxy::routesFor(const RequestUrl& url,
                                           std::chrono::steady_clock::time_point deadline) {
  ProxyRoutes routes;
  std::string note;
  if (automatic_ && !automaticFailed_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    AutoProxyAnswer answer = ask(url.address, std::max(left / 2, std::chrono::milliseconds(0)));
    if (answer.proxies) {
      std::vector<std::string> proxies = routesFromAutoProxyAnswer(*answer.proxies);
      if (!proxies.empty()) {
        routes.proxies = std::move(proxies);
        routes.systemProxy = true;
        return routes;
      }
      note = "the proxy auto-configuration answered \"" + *answer.proxies +
             "\", which names no proxy this client can use";
    } else {
      note = answer.failure;
      if (answer.failsForEveryUrl) {
        std::lock_guard<std::mutex> lock(mu_);
        failedNote_ = note;
        automaticFailed_ = true;
      }
    }
  } else if (automatic_) {
    std::lock_guard<std::mutex> lock(mu_);
    note = failedNote_;
  }
  if (fixed_) {
    auto proxies = fixed_->proxiesFor(url.scheme, url.host, url.port);
    if (!proxies) return proxies.error();
    routes.proxies = std::move(proxies).value();
    routes.systemProxy = true;
  }
  routes.note = std::move(note);
  return routes;
}

}  // namespace tessaril::net
