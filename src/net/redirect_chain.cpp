// Client::get: the chain of requests from the first URL to the final response. Redirects are
// followed as new GETs, at most kMaxRequestsPerChain requests in all, under one deadline and on
// one session, with the Referer each hop allows. Each request goes the way the proxy rule gives
// for its own URL.
#include <optional>
#include <string>
#include <utility>

#include "net/backend.hpp"
#include "net/http.hpp"
#include "net/proxy.hpp"
#include "net/transfer.hpp"

namespace tessaril::net {
namespace {

constexpr int kMaxRequestsPerChain = 10;
// A redirect's body is read and dropped up to this size so that its connection can be reused;
// a longer one closes the connection instead.
constexpr std::size_t kRedirectDrain = 2 * 1024;

bool isRedirect(int code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

}  // namespace

Status Response::Impl::send(const RequestUrl& url, const std::string* referer,
                            const ProxyRoutes& routes) {
  auto noted = [&](const Error& cause) {
    return routes.note.empty()
               ? cause
               : errorf("%s, so the request went without it: %w", routes.note, cause);
  };
  const std::vector<std::string> direct{""};
  const std::vector<std::string>& proxies = routes.proxies.empty() ? direct : routes.proxies;
  for (std::size_t i = 0;; ++i) {
    if (auto st = start(url, referer, proxies[i], routes.systemProxy); !st) return st;
    if (auto st = pump([&] { return headersDone; }, Phase::Headers); !st) return noted(st.error());
    if (auto refused = proxyAuthError()) return *refused;
    if (headersDone) return {};
    // A proxy that cannot be reached hands the request to the next route.
    bool unreachable = !proxy.empty() &&
                       (result == CURLE_COULDNT_RESOLVE_PROXY || result == CURLE_COULDNT_CONNECT);
    if (unreachable && i + 1 < proxies.size()) {
      endRequest();
      // The failed transfer's handle is not used again (see release()).
      if (!session->renewEasy()) return Error("out of memory");
      continue;
    }
    if (result == CURLE_OK) return noted(Error("no response"));
    // libcurl refuses a header line beyond its limit as if memory had run out.
    if (result == CURLE_OUT_OF_MEMORY)
      return Error("response header too large: a header line of " +
                   std::to_string(CURL_MAX_HTTP_HEADER / 1024) + " KiB or more");
    return noted(curlCause());
  }
}

Client::Client(ClientOptions options) : options_(std::move(options)) {}

Result<Response> Client::get(std::string_view rawUrl) const {
  initCurl();
  auto impl = std::make_unique<Response::Impl>();
  impl->deadline = Clock::now() + options_.timeout;
  impl->timeout = options_.timeout;
  impl->handshakeLimit = options_.tlsHandshakeTimeout;
  impl->connectLimit = options_.connectTimeout;

  auto first = parseRequestUrl(rawUrl);
  if (!first) return first.error();
  RequestUrl url = std::move(first).value();
  std::string shown = maskPassword(rawUrl);
  auto getError = [&](const Error& cause) { return errorf("Get \"%s\": %w", shown, cause); };

  if (auto st = checkBackend(); !st) return getError(st.error());
  auto roots = parseRoots(options_.extraRootPem);
  if (!roots) return getError(roots.error());
  impl->roots = std::move(roots).value();
  auto session = SessionPool::process().take(options_.extraRootPem);
  if (!session) return getError(session.error());
  impl->session = std::move(session).value();
  impl->buf.swap(impl->session->bodyBuffer);

  const ProxyChoice& proxyChoice =
      options_.proxyChoice ? *options_.proxyChoice : ProxyChoice::process();
  std::optional<std::string> referer;
  for (int requests = 1;; ++requests) {
    auto routes = proxyChoice.routesFor(url, impl->deadline);
    if (!routes) return getError(routes.error());
    if (auto st = impl->send(url, referer ? &*referer : nullptr, *routes); !st)
      return getError(st.error());
    std::string location = impl->header("Location");
    if (!isRedirect(impl->status) || location.empty()) {
      if (equalsIgnoringCase(impl->header("Content-Encoding"), "gzip")) impl->gunzip.emplace();
      return Response(std::move(impl));
    }

    auto target = resolveLocation(url, location);
    if (!target)
      return getError(errorf("failed to parse Location header \"%s\": %w", maskPassword(location),
                             target.error()));
    if (requests == kMaxRequestsPerChain) {
      shown = maskPassword(*target);
      return getError(
          Error("stopped after " + std::to_string(kMaxRequestsPerChain) + " redirects"));
    }
    auto next = parseRequestUrl(*target);
    if (!next) return next.error();
    if (options_.refuseHttpsToHttp && url.scheme == "https" && next->scheme == "http") {
      // Named like the location a tenth redirect does not follow: the one refused.
      shown = maskPassword(*target);
      return getError(Error("redirect from https to http refused"));
    }

    // Read a short body to the end so that the connection can serve the next request; a
    // failure here only costs the connection.
    impl->discard = true;
    impl->buf.clear();
    impl->off = 0;
    impl->resume();
    (void)impl->pump([&] { return impl->discarded > kRedirectDrain; }, Response::Impl::Phase::Body);
    impl->endRequest();

    // No Referer from https to http, and never the previous URL's credentials or fragment.
    if (url.scheme == "https" && next->scheme == "http")
      referer.reset();
    else
      referer = url.referer;
    url = std::move(next).value();
    shown = maskPassword(url.full);
  }
}

}  // namespace tessaril::net
