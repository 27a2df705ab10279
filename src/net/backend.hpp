// Whether the libcurl this program runs with can do what the HTTP client asks of it: OpenSSL as
// its TLS backend (the TLS context callback enforces the handshake limit and adds the extra
// trusted root; the User-Agent's "/2.0" comes from OpenSSL's ALPN result) and every option the
// client sets. A libcurl that cannot is refused at start-up rather than used for less.
#pragma once

#include <curl/curl.h>

#include <optional>

#include "base/result.hpp"
#include "net/curl_options.hpp"

namespace tessaril::net {

// curl_global_init, once per process, whichever thread comes first; before it, OpenSSL is chosen
// as the TLS backend (a libcurl built with several picks it at this point). Returns the outcome
// of that choice.
CURLsslset initCurl();

// The check, made once per process (the first call) and its result kept: "" on success, else
// the cause, naming what is missing. The client runs it before its first request.
Status checkBackend();

// The same check, not kept, with libcurl's answers replaced where the stand-in gives one.
struct BackendStandIn {
  std::optional<CURLsslset> tlsSelection;
  OptionResults options;
};
Status checkBackend(const BackendStandIn& standIn);

}  // namespace tessaril::net
