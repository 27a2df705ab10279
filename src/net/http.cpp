#include "net/http.hpp"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "net/backend.hpp"
#include "net/curl_options.hpp"
#include "net/gunzip.hpp"
#include "net/pool.hpp"
#include "net/proxy.hpp"
#include "net/status_text.hpp"
#include "net/transfer_options.hpp"
#include "net/trust_store.hpp"
#include "net/url.hpp"

namespace tessaril::net {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRequestsPerChain = 10;
// Body bytes as received (still compressed, for a gzip body) held between reads; beyond it the
// transfer pauses until the reader catches up, so memory does not grow with the body. Large
// enough that a fast loopback or LAN transfer is not paused and resumed for every few blocks.
constexpr std::size_t kBufferCap = 512 * 1024;
// libcurl's receive size: fewer, larger reads from the socket.
constexpr long kReceiveBuffer = 256 * 1024;
// A redirect's body is read and dropped up to this size so that its connection can be reused;
// a longer one closes the connection instead.
constexpr std::size_t kRedirectDrain = 2 * 1024;

std::string durationText(std::chrono::milliseconds d) {
  auto ms = d.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms";
}

bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lx = (x >= 'A' && x <= 'Z') ? x - 'A' + 'a' : x;
    auto ly = (y >= 'A' && y <= 'Z') ? y - 'A' + 'a' : y;
    return lx == ly;
  });
}

std::string base64(std::string_view in) {
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

bool isRedirect(int code) {
  return code == 301 || code == 302 || code == 303 || code == 307 || code == 308;
}

// The extra trusted roots, parsed once per request chain and added to each new TLS context.
struct ExtraRoots {
  std::vector<X509*> certs;
  ~ExtraRoots() {
    for (X509* c : certs) X509_free(c);
  }
};

Result<std::shared_ptr<const ExtraRoots>> parseRoots(const std::string& pem) {
  auto roots = std::make_shared<ExtraRoots>();
  if (pem.empty()) return std::shared_ptr<const ExtraRoots>(roots);
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr))
    roots->certs.push_back(cert);
  BIO_free(bio);
  ERR_clear_error();
  if (roots->certs.empty()) return Error("extra root certificate: no PEM certificate found");
  return std::shared_ptr<const ExtraRoots>(roots);
}

// Whether a certificate names a host (DNS name or IP address) in its subjectAltName. Without one,
// curl would accept a host named only in the subject's common name, which is no longer trusted.
bool namesHostInAltNames(X509* cert) {
  auto* names =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  bool found = false;
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
    int type = sk_GENERAL_NAME_value(names, i)->type;
    found = found || type == GEN_DNS || type == GEN_IPADD;
  }
  GENERAL_NAMES_free(names);
  return found;
}

}  // namespace

// The request whose transfer this thread is driving (inside curl_multi_perform), for the
// certificate check: OpenSSL's callback has no way to reach it that outlives the request, and a
// session's connections serve one request at a time, on one thread.
thread_local Response::Impl* performing = nullptr;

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
  bool https = false;
  bool handshakeStarted = false;
  bool handshakeDone = false;
  Clock::time_point handshakeStart;
  bool noAltName = false;  // the server's certificate named no host in a subjectAltName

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

  std::size_t available() const { return buf.size() - off; }

  Status start(const RequestUrl& url, const std::string* referer);
  Status pump(const std::function<bool()>& enough, Phase phase);
  void collect();
  Status checkHandshake(Clock::time_point now);
  Error curlCause() const;
  Error bodyError() const;
  std::string header(std::string_view name) const;
  void endRequest();
  void release();

  static size_t onHeader(char* data, size_t size, size_t n, void* self);
  static size_t onWrite(char* data, size_t size, size_t n, void* self);
  static int onPrereq(void* self, char*, char*, int, int);
  static CURLcode onSslContext(CURL*, void* sslCtx, void* self);
  static int onVerify(int preverified, X509_STORE_CTX* store);
};

Status Response::Impl::start(const RequestUrl& url, const std::string* referer) {
  CURL* easy = session->easy;
  curl_easy_reset(easy);
  status = 0;
  statusText.clear();
  protocol.clear();
  headers.clear();
  headersDone = false;
  buf.clear();
  off = 0;
  paused = discard = done = false;
  discarded = 0;
  result = CURLE_OK;
  errbuf[0] = '\0';
  https = url.scheme == "https";
  handshakeStarted = handshakeDone = false;
  noAltName = false;

  // The request carries Host, User-Agent, Accept-Encoding and, when they apply, Authorization
  // and Referer; "Accept:" removes the header curl would add by itself. Accept-Encoding is ours,
  // not curl's, so that curl leaves gzip bodies alone: read() decodes them, and unlike curl
  // refuses a compressed stream that ends early.
  std::string ua = std::string("User-Agent: ") + kUserAgentProduct + "/1.1";
  headerList = userAgent = curl_slist_append(nullptr, ua.c_str());
  bool listed = headerList && curl_slist_append(headerList, "Accept:") &&
                curl_slist_append(headerList, "Accept-Encoding: gzip");
  if (listed && url.hasUserInfo)
    listed = curl_slist_append(
        headerList, ("Authorization: Basic " + base64(url.user + ":" + url.password)).c_str());
  if (listed && referer) listed = curl_slist_append(headerList, ("Referer: " + *referer).c_str());
  if (!listed) return Error("out of memory");

  const std::string proxy = ProxySettings::process().proxyFor(url.scheme, url.host, url.port);
  auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  long connectMs = static_cast<long>(
      std::max<long long>(1, std::min<long long>(connectLimit.count(), remaining.count() + 1)));

  TransferSettings settings{.url = url.address.c_str(),
                            .headers = headerList,
                            .proxy = proxy.c_str(),
                            .connectTimeoutMs = connectMs,
                            .errorBuffer = errbuf,
                            .callbackData = this};
  if (auto st = setTransferOptions(easy, settings); !st) return st;

  CURLMcode mc = curl_multi_add_handle(session->multi, easy);
  if (mc != CURLM_OK) return Error(curl_multi_strerror(mc));
  session->attached = true;
  return {};
}

Status setTransferOptions(CURL* easy, const TransferSettings& s, const OptionResults* standIn) {
  using Impl = Response::Impl;
  EasyOptions o(easy, standIn);
  o.set(CURLOPT_URL, s.url)
      .set(CURLOPT_HTTPGET, 1L)
      .set(CURLOPT_PROTOCOLS_STR, "http,https")
      .set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https")
      .set(CURLOPT_FOLLOWLOCATION, 0L)
      .set(CURLOPT_HTTPHEADER, s.headers)
      .set(CURLOPT_HTTP_CONTENT_DECODING, 0L)
      .set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS))
      .set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2))
      .set(CURLOPT_SSL_VERIFYPEER, 1L)
      .set(CURLOPT_SSL_VERIFYHOST, 2L);
  useSystemRoots(o);
  o.set(CURLOPT_SSL_CTX_FUNCTION, &Impl::onSslContext)
      .set(CURLOPT_SSL_CTX_DATA, s.callbackData)
      // "" means no proxy, and an empty exception list keeps curl from reading NO_PROXY itself.
      .set(CURLOPT_PROXY, s.proxy)
      .set(CURLOPT_NOPROXY, "")
      .set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L)
      .set(CURLOPT_CONNECTTIMEOUT_MS, s.connectTimeoutMs)
      .set(CURLOPT_MAXAGE_CONN, static_cast<long>(kMaxIdle.count()))
      .set(CURLOPT_TCP_KEEPALIVE, 1L)
      .set(CURLOPT_NOSIGNAL, 1L)
      .set(CURLOPT_ERRORBUFFER, s.errorBuffer)
      .set(CURLOPT_HEADERFUNCTION, &Impl::onHeader)
      .set(CURLOPT_HEADERDATA, s.callbackData)
      .set(CURLOPT_WRITEFUNCTION, &Impl::onWrite)
      .set(CURLOPT_BUFFERSIZE, kReceiveBuffer)
      .set(CURLOPT_WRITEDATA, s.callbackData)
      .set(CURLOPT_PREREQFUNCTION, &Impl::onPrereq)
      .set(CURLOPT_PREREQDATA, s.callbackData);
  return o.status();
}

// curl calls this for each new TLS connection, right before the handshake: the moment from which
// the handshake's own limit counts, and the place to add the extra roots beside the system's.
CURLcode Response::Impl::onSslContext(CURL*, void* sslCtx, void* self) {
  auto* t = static_cast<Impl*>(self);
  t->handshakeStarted = true;
  t->handshakeDone = false;
  t->handshakeStart = Clock::now();
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslCtx));
  // A root already in the store is not an error worth reporting.
  for (X509* cert : t->roots->certs) X509_STORE_add_cert(store, cert);
  ERR_clear_error();
  auto* ctx = static_cast<SSL_CTX*>(sslCtx);
  SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), &Impl::onVerify);
  return CURLE_OK;
}

// OpenSSL's verdict on each certificate of the chain, plus one rule of ours for the server's own:
// it must name a host in a subjectAltName. curl checks the name itself afterwards.
int Response::Impl::onVerify(int preverified, X509_STORE_CTX* store) {
  if (!preverified || X509_STORE_CTX_get_error_depth(store) != 0) return preverified;
  if (namesHostInAltNames(X509_STORE_CTX_get_current_cert(store))) return 1;
  if (performing) performing->noAltName = true;
  X509_STORE_CTX_set_error(store, X509_V_ERR_HOSTNAME_MISMATCH);
  return 0;
}

// The connection is up (TLS included) and the request is about to be written: only now is it
// known whether TLS negotiated HTTP/2, which the User-Agent's version reports.
int Response::Impl::onPrereq(void* self, char*, char*, int, int) {
  auto* t = static_cast<Impl*>(self);
  if (!t->https) return CURL_PREREQFUNC_OK;
  curl_tlssessioninfo* info = nullptr;
  if (curl_easy_getinfo(t->session->easy, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || !info ||
      info->backend != CURLSSLBACKEND_OPENSSL || !info->internals)
    return CURL_PREREQFUNC_OK;
  const unsigned char* alpn = nullptr;
  unsigned int len = 0;
  SSL_get0_alpn_selected(static_cast<SSL*>(info->internals), &alpn, &len);
  if (len == 2 && std::memcmp(alpn, "h2", 2) == 0) {
    // Same length as "1.1": the node is rewritten in place before curl reads it.
    char* version = std::strrchr(t->userAgent->data, '/');
    if (version) std::memcpy(version + 1, "2.0", 3);
  }
  return CURL_PREREQFUNC_OK;
}

size_t Response::Impl::onHeader(char* data, size_t size, size_t n, void* self) {
  auto* t = static_cast<Impl*>(self);
  std::size_t len = size * n;
  if (t->headersDone) return len;  // trailers
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A status line starts a new header block (after an interim 1xx one).
    t->headers.clear();
    auto sp = line.find(' ');
    t->protocol = std::string(line.substr(0, sp));
    std::string_view rest = sp == std::string_view::npos ? std::string_view() : line.substr(sp);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    t->status = 0;
    for (std::size_t i = 0; i < 3 && i < rest.size() && rest[i] >= '0' && rest[i] <= '9'; ++i)
      t->status = t->status * 10 + (rest[i] - '0');
    if (t->protocol == "HTTP/2" || t->protocol == "HTTP/3") {
      std::string_view reason = standardReason(t->status);
      t->statusText = std::to_string(t->status);
      if (!reason.empty()) t->statusText += " " + std::string(reason);
    } else {
      t->statusText = std::string(rest);
    }
  } else if (line.empty()) {
    if (t->status >= 100 && t->status < 200 && t->status != 101) {
      t->status = 0;
    } else if (t->status != 0) {
      t->headersDone = true;
    }
  } else if ((line.front() == ' ' || line.front() == '\t') && !t->headers.empty()) {
    // An obsolete folded continuation of the previous header.
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    t->headers.back().second += " ";
    t->headers.back().second += line;
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    t->headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return len;
}

size_t Response::Impl::onWrite(char* data, size_t size, size_t n, void* self) {
  auto* t = static_cast<Impl*>(self);
  std::size_t len = size * n;
  if (t->discard) {
    t->discarded += len;
    return len;
  }
  if (t->available() > 0 && t->available() + len > kBufferCap) {
    t->paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (t->off > 0) {
    t->buf.erase(t->buf.begin(), t->buf.begin() + static_cast<std::ptrdiff_t>(t->off));
    t->off = 0;
  }
  t->buf.insert(t->buf.end(), data, data + len);
  return len;
}

void Response::Impl::collect() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(session->multi, &left)) {
    if (msg->msg == CURLMSG_DONE && msg->easy_handle == session->easy) {
      done = true;
      result = msg->data.result;
    }
  }
}

Status Response::Impl::checkHandshake(Clock::time_point now) {
  if (!handshakeStarted || handshakeDone) return {};
  curl_off_t appconnect = 0;
  if (curl_easy_getinfo(session->easy, CURLINFO_APPCONNECT_TIME_T, &appconnect) == CURLE_OK &&
      appconnect > 0) {
    handshakeDone = true;
    return {};
  }
  if (now - handshakeStart >= handshakeLimit)
    return Error("TLS handshake timed out after " + durationText(handshakeLimit));
  return {};
}

Status Response::Impl::pump(const std::function<bool()>& enough, Phase phase) {
  for (;;) {
    if (enough() || done) return {};
    auto now = Clock::now();
    if (now >= deadline) {
      std::string cause = "request timed out after " + durationText(timeout);
      return Error(cause + (phase == Phase::Headers
                                ? " (Client.Timeout exceeded while awaiting headers)"
                                : " (Client.Timeout or cancellation while reading body)"));
    }
    if (auto st = checkHandshake(now); !st) return st;
    int running = 0;
    performing = this;
    CURLMcode mc = curl_multi_perform(session->multi, &running);
    performing = nullptr;
    if (mc != CURLM_OK) return Error(curl_multi_strerror(mc));
    collect();
    if (enough() || done) return {};
    now = Clock::now();
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) +
                std::chrono::milliseconds(1);
    if (handshakeStarted && !handshakeDone)
      wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(
                                handshakeStart + handshakeLimit - now) +
                                std::chrono::milliseconds(1));
    int waitMs = static_cast<int>(std::clamp<long long>(wait.count(), 0, 1000));
    curl_multi_poll(session->multi, nullptr, 0, waitMs, nullptr);
  }
}

Error Response::Impl::curlCause() const {
  if (noAltName)
    return Error(
        "TLS: the server's certificate names no host in a subjectAltName (a host named only in "
        "its subject's common name is not accepted)");
  if (errbuf[0]) return Error(errbuf);
  return Error(curl_easy_strerror(result));
}

Error Response::Impl::bodyError() const {
  // Content-Length not reached, or a chunked body that stops before its last chunk.
  if (result == CURLE_PARTIAL_FILE) return Error("unexpected EOF");
  return curlCause();
}

std::string Response::Impl::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return {};
}

void Response::Impl::endRequest() {
  if (session) session->detach();
  curl_slist_free_all(headerList);
  headerList = userAgent = nullptr;
}

void Response::Impl::release() {
  endRequest();
  if (session) SessionPool::process().give(std::move(session));
}

Response::Response(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;
Response::~Response() = default;

int Response::statusCode() const noexcept {
  return impl_ ? impl_->status : 0;
}

const std::string& Response::statusText() const noexcept {
  static const std::string empty;
  return impl_ ? impl_->statusText : empty;
}

const std::string& Response::protocol() const noexcept {
  static const std::string empty;
  return impl_ ? impl_->protocol : empty;
}

std::string Response::header(std::string_view name) const {
  return impl_ ? impl_->header(name) : std::string();
}

void Response::close() noexcept {
  if (!impl_) return;
  impl_->closed = true;
  impl_->release();
}

Result<std::size_t> Response::read(std::span<std::byte> out) {
  if (!impl_ || impl_->closed) return Error("read on closed response body");
  Impl& t = *impl_;
  if (t.readError) return *t.readError;
  if (t.eof || out.empty()) return std::size_t{0};
  auto fail = [&](Error e) -> Result<std::size_t> {
    t.readError = e;
    t.release();
    return e;
  };
  for (;;) {
    if (Clock::now() >= t.deadline)
      return fail(Error("request timed out after " + durationText(t.timeout) +
                        " (Client.Timeout or cancellation while reading body)"));
    auto held = std::as_bytes(std::span(t.buf)).subspan(t.off);
    if (t.gunzip) {
      // Called even with nothing held: output that did not fit last time comes out first.
      auto step = t.gunzip->decode(held, out);
      if (!step) return fail(std::move(step).error());
      t.off += step->consumed;
      if (step->produced > 0) return step->produced;
    } else if (!held.empty()) {
      std::size_t n = std::min(out.size(), held.size());
      std::memcpy(out.data(), held.data(), n);
      t.off += n;
      return n;
    }
    if (!t.done) {
      if (t.paused) {
        t.paused = false;
        curl_easy_pause(t.session->easy, CURLPAUSE_CONT);
      }
      if (auto st = t.pump([&] { return t.available() > 0; }, Impl::Phase::Body); !st)
        return fail(st.error());
      continue;
    }
    if (t.result != CURLE_OK) return fail(t.bodyError());
    // The transfer ended cleanly, but a gzip member that has begun must also end.
    if (t.gunzip && !t.gunzip->atMemberBoundary()) return fail(Error("unexpected EOF"));
    t.eof = true;
    // The connection goes back to the pool now rather than when the caller closes.
    t.release();
    return std::size_t{0};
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

  std::optional<std::string> referer;
  for (int requests = 1;; ++requests) {
    if (auto st = impl->start(url, referer ? &*referer : nullptr); !st) return getError(st.error());
    if (auto st = impl->pump([&] { return impl->headersDone; }, Response::Impl::Phase::Headers);
        !st)
      return getError(st.error());
    if (!impl->headersDone) {
      if (impl->result == CURLE_OK) return getError(Error("no response"));
      // libcurl refuses a header line beyond its limit as if memory had run out.
      if (impl->result == CURLE_OUT_OF_MEMORY)
        return getError(Error("response header too large: a header line of " +
                              std::to_string(CURL_MAX_HTTP_HEADER / 1024) + " KiB or more"));
      return getError(impl->curlCause());
    }
    std::string location = impl->header("Location");
    if (!isRedirect(impl->status) || location.empty()) {
      if (iequals(impl->header("Content-Encoding"), "gzip")) impl->gunzip.emplace();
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

    // Read a short body to the end so that the connection can serve the next request; a
    // failure here only costs the connection.
    impl->discard = true;
    impl->buf.clear();
    impl->off = 0;
    if (impl->paused) {
      impl->paused = false;
      curl_easy_pause(impl->session->easy, CURLPAUSE_CONT);
    }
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
