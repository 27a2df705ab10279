#include "net/url.hpp"

#include <curl/curl.h>

#include <memory>

namespace tessaril::net {
namespace {

struct UrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;

// Lenient on the wire like a browser: spaces and bytes above 0x7f are percent-encoded.
constexpr unsigned kSetFlags = CURLU_URLENCODE | CURLU_ALLOW_SPACE;

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The scheme before the first ':' if the text starts with one, lower-cased; "" when the text
// does not start with a scheme. *missing is set for a text that starts with ':'.
std::string schemeOf(std::string_view text, bool* missing) {
  *missing = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (isAlpha(c)) continue;
    if ((isDigit(c) || c == '+' || c == '-' || c == '.') && i > 0) continue;
    if (c == ':') {
      if (i == 0) {
        *missing = true;
        return {};
      }
      std::string s(text.substr(0, i));
      for (char& ch : s) ch = lower(ch);
      return s;
    }
    return {};
  }
  return {};
}

std::string get(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || !out) return {};
  std::string s(out);
  curl_free(out);
  return s;
}

// Appended piece by piece: with a literal in front of a temporary string, GCC 12 at -O3 sees an
// insert at the front and warns of an overlapping copy that cannot happen (-Wrestrict).
std::string quoted(std::string_view text) {
  std::string out = "\"";
  out += maskPassword(text);
  out += '"';
  return out;
}

}  // namespace

std::string maskPassword(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::string(url);
  std::size_t start = sep + 3;
  std::size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  std::string_view authority = url.substr(start, end - start);
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  auto colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, start + colon + 1));
  out += "***";
  out += url.substr(start + at);
  return out;
}

Result<RequestUrl> parseRequestUrl(std::string_view text) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f)
      return errorf("parse %s: invalid control character in URL", quoted(text));
  }
  bool missing = false;
  std::string scheme = schemeOf(text, &missing);
  if (missing) return errorf("parse %s: missing protocol scheme", quoted(text));
  if (scheme != "http" && scheme != "https")
    return errorf("Get %s: unsupported protocol scheme \"%s\"", quoted(text), scheme);

  std::string_view rest = text.substr(scheme.size() + 1);
  std::size_t authEnd = rest.starts_with("//") ? rest.find_first_of("/?#", 2) : 0;
  std::string_view authority =
      rest.starts_with("//")
          ? rest.substr(2, authEnd == std::string_view::npos ? rest.npos : authEnd - 2)
          : std::string_view();
  auto at = authority.rfind('@');
  std::string_view hostPort = at == std::string_view::npos ? authority : authority.substr(at + 1);
  // curl would read "http:///x" as the host "x"; an empty host is no URL to request.
  if (hostPort.empty() || hostPort.starts_with(':'))
    return errorf("Get %s: no Host in request URL", quoted(text));

  UrlHandle u(curl_url());
  if (!u) return errorf("parse %s: out of memory", quoted(text));
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, std::string(text).c_str(), kSetFlags);
  if (rc != CURLUE_OK) return errorf("parse %s: %s", quoted(text), curl_url_strerror(rc));

  RequestUrl r;
  r.scheme = scheme;
  r.full = get(u.get(), CURLUPART_URL);
  r.host = get(u.get(), CURLUPART_HOST);
  if (r.host.size() >= 2 && r.host.front() == '[' && r.host.back() == ']')
    r.host = r.host.substr(1, r.host.size() - 2);
  r.port = get(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  r.hasUserInfo = at != std::string_view::npos;
  if (r.hasUserInfo) {
    r.user = get(u.get(), CURLUPART_USER, CURLU_URLDECODE);
    r.password = get(u.get(), CURLUPART_PASSWORD, CURLU_URLDECODE);
    curl_url_set(u.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(u.get(), CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(u.get(), CURLUPART_OPTIONS, nullptr, 0);
  }
  r.address = get(u.get(), CURLUPART_URL);
  curl_url_set(u.get(), CURLUPART_FRAGMENT, nullptr, 0);
  r.referer = get(u.get(), CURLUPART_URL);
  if (r.full.empty() || r.address.empty() || r.host.empty())
    return errorf("parse %s: cannot be normalised", quoted(text));
  return r;
}

Result<std::string> resolveLocation(const RequestUrl& base, std::string_view location) {
  for (char c : location) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return Error("invalid control character in URL");
  }
  bool missing = false;
  std::string scheme = schemeOf(location, &missing);
  if (missing) return Error("missing protocol scheme");
  // Absolute: taken as it stands, so that a scheme we do not speak is reported by name.
  if (!scheme.empty()) return std::string(location);
  // curl resolves a fragment-only reference against the base's folder; it only replaces the
  // fragment.
  if (location.starts_with('#')) {
    std::string out = base.full.substr(0, base.full.find('#'));
    out += location;
    return out;
  }
  UrlHandle u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.full.c_str(), kSetFlags) != CURLUE_OK)
    return Error("cannot resolve against the request URL");
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, std::string(location).c_str(), kSetFlags);
  if (rc != CURLUE_OK) return Error(curl_url_strerror(rc));
  return get(u.get(), CURLUPART_URL);
}

}  // namespace tessaril::net
