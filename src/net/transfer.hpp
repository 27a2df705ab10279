// The state of one GET through its redirect chain, shared by the files of the HTTP client:
// request set-up (request_setup.cpp), the response's header lines (response_headers.cpp), the
// polling loop and its deadline (transfer_loop.cpp), what is done to each TLS connection
// (tls_context.cpp), the body and its gzip decoding (response_body.cpp), and the chain itself
// (redirect_chain.cpp).
#pragma once

#include <curl/curl.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "net/gunzip.hpp"
#include "net/http.hpp"
#include "net/pool.hpp"
#include "net/proxy.hpp"
#include "net/url.hpp"

namespace tessaril::net {

using Clock = std::chrono::steady_clock;

// The extra trusted roots, parsed once per request chain and added to each new TLS context.
struct ExtraRoots {
  std::vector<X509*> certs;
  ExtraRoots() = default;
  ExtraRoots(const ExtraRoots&) = delete;
  ExtraRoots& operator=(const ExtraRoots&) = delete;
  ~ExtraRoots();
};
Result<std::shared_ptr<const ExtraRoots>> parseRoots(const std::string& pem);

// ASCII letters compared without regard to case, as header names are.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

struct Response::Impl {
  enum class Phase { Headers, Body };

  ~Impl() { release(); }

  // Set once per chain.
  std::unique_ptr<Session> session;
  Clock::time_point deadline;
  std::chrono::milliseconds timeout{};
  std::chrono::milliseconds handshakeLimit{};
  std::chrono::milliseconds connectLimit{};
  std::shared_ptr<const ExtraRoots> roots;

  // Per request.
  curl_slist* headerList = nullptr;
  curl_slist* userAgent = nullptr;  // the node whose version the prereq callback may change
  char errbuf[CURL_ERROR_SIZE] = {};
  std::string proxy;         // "" for a direct connection
  bool proxySignIn = false;  // the proxy may be answered with the user's Windows credentials
  bool https = false;
  std::string host;  // as requested, for the system's check of the server's chain
  bool handshakeStarted = false;
  bool handshakeDone = false;
  Clock::time_point handshakeStart;
  bool noAltName = false;     // the server's certificate named no host in a subjectAltName
  bool hostMismatch = false;  // the system found the host named nowhere in the certificate

  // The response.
  int status = 0;
  std::string statusText;
  std::string protocol;
  std::vector<std::pair<std::string, std::string>> headers;
  bool headersDone = false;

  // The body.
  std::vector<char> buf;
  std::size_t off = 0;
  bool paused = false;
  bool discard = false;
  std::size_t discarded = 0;
  bool done = false;
  CURLcode result = CURLE_OK;
  bool eof = false;
  bool closed = false;
  std::optional<Error> readError;
  // Set for a final response whose Content-Encoding is gzip.
  std::optional<GzipDecoder> gunzip;

  // The request whose transfer this thread is driving (inside curl_multi_perform), for the
  // certificate check: OpenSSL's callback has no way to reach it that outlives the request, and
  // a session's connections serve one request at a time, on one thread.
  static thread_local Impl* performing;

  std::size_t available() const { return buf.size() - off; }

  // request_setup.cpp
  Status start(const RequestUrl& url, const std::string* referer, const std::string& proxyUrl,
               bool systemProxy);
  // The proxy's demand for authentication (407, to a tunnel or a request) that was not met.
  std::optional<Error> proxyAuthError() const;
  // redirect_chain.cpp: the request over the first of the routes that reaches a server, until
  // its response's headers have arrived.
  Status send(const RequestUrl& url, const std::string* referer, const ProxyRoutes& routes);
  // transfer_loop.cpp
  Status pump(const std::function<bool()>& enough, Phase phase);
  void collect();
  Status checkHandshake(Clock::time_point now);
  Error timedOut(Phase phase) const;
  Error curlCause() const;
  // response_headers.cpp
  std::string header(std::string_view name) const;
  static size_t onHeader(char* data, size_t size, size_t n, void* self);
  // response_body.cpp
  static size_t onWrite(char* data, size_t size, size_t n, void* self);
  void resume();
  Error bodyError() const;
  void endRequest();
  void release();
  // tls_context.cpp
  static CURLcode onSslContext(CURL*, void* sslCtx, void* self);
  static int onVerify(int preverified, X509_STORE_CTX* store);
  static int onVerifyChain(X509_STORE_CTX* store, void*);
  static int onPrereq(void* self, char*, char*, int, int);
};

}  // namespace tessaril::net
