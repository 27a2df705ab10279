// URL handling for the HTTP client: which URLs may be requested, what goes on the wire, what an
// error shows (passwords masked) and how a redirect's Location is resolved.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tessaril::net {

struct RequestUrl {
  std::string scheme;   // "http" or "https"
  std::string host;     // without IPv6 brackets, as curl normalised it
  std::string port;     // decimal; the scheme's default when the URL has none
  std::string address;  // absolute URL without user info: what is requested
  std::string full;     // absolute URL with its user info, for resolving and for error texts
  std::string referer;  // address without its fragment
  bool hasUserInfo = false;
  std::string user;      // percent-decoded
  std::string password;  // percent-decoded
};

// The URL text with the password of its user info, if any, replaced by "***".
std::string maskPassword(std::string_view url);

// Checks and splits a URL to request. Errors are complete client errors:
// `parse "<url>": <cause>` for text that is not a URL, `Get "<url>": <cause>` for a scheme other
// than http and https (`unsupported protocol scheme "ftp"`, "" when there is none) or a missing
// host.
Result<RequestUrl> parseRequestUrl(std::string_view text);

// The absolute URL that a Location header names, resolved against the URL that answered with
// it (a relative reference keeps the base's user info; a network-path one does not). The error
// is a bare cause.
Result<std::string> resolveLocation(const RequestUrl& base, std::string_view location);

}  // namespace tessaril::net
