#include "net/request_setup.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <string>
#include <utility>

#include "net/transfer.hpp"
#include "net/trust_store.hpp"

namespace tessaril::net {
namespace {

// libcurl's receive size: fewer, larger reads from the socket.
constexpr long kReceiveBuffer = 256 * 1024;

std::string base64(std::string_view in) {
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// libcurl signs in to a proxy with the user's own credentials through Windows' SSPI only; a
// build without it would send Negotiate or NTLM with no credentials at all.
bool canSignInWithWindowsAccount() {
  static const bool sspi = (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_SSPI) != 0;
  return sspi;
}

}  // namespace

Status Response::Impl::start(const RequestUrl& url, const std::string* referer,
                             const std::string& proxyUrl, bool systemProxy) {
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
  host = url.host;
  handshakeStarted = handshakeDone = false;
  noAltName = hostMismatch = false;
  proxy = proxyUrl;
  proxySignIn = systemProxy && !proxy.empty() && canSignInWithWindowsAccount();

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

  auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  long connectMs = static_cast<long>(
      std::max<long long>(1, std::min<long long>(connectLimit.count(), remaining.count() + 1)));

  TransferSettings settings{.url = url.address.c_str(),
                            .headers = headerList,
                            .proxy = proxy.c_str(),
                            .proxySignIn = proxySignIn,
                            .connectTimeoutMs = connectMs,
                            .errorBuffer = errbuf,
                            .callbackData = this};
  if (auto st = setTransferOptions(easy, settings); !st) return st;

  CURLMcode mc = curl_multi_add_handle(session->multi, easy);
  if (mc != CURLM_OK) return Error(curl_multi_strerror(mc));
  session->attached = true;
  return {};
}

std::optional<Error> Response::Impl::proxyAuthError() const {
  if (proxy.empty()) return std::nullopt;
  // A plain request's 407 is its response; a tunnel's stops the request before there is one.
  long code = status;
  if (!headersDone &&
      curl_easy_getinfo(session->easy, CURLINFO_HTTP_CONNECTCODE, &code) != CURLE_OK)
    return std::nullopt;
  if (code != 407) return std::nullopt;
  long offered = 0;
  curl_easy_getinfo(session->easy, CURLINFO_PROXYAUTH_AVAIL, &offered);
  std::string schemes;
  for (const auto& [bit, name] : {std::pair{CURLAUTH_NEGOTIATE, "Negotiate"},
                                  {CURLAUTH_NTLM, "NTLM"},
                                  {CURLAUTH_DIGEST, "Digest"},
                                  {CURLAUTH_BASIC, "Basic"}})
    if (static_cast<unsigned long>(offered) & bit)
      schemes += (schemes.empty() ? "" : ", ") + std::string(name);
  std::string text = "the proxy " + maskPassword(proxy) +
                     " requires authentication (407 Proxy Authentication Required" +
                     (schemes.empty() ? "" : ", offering " + schemes) + ")";
  if (proxySignIn) text += ": signing in with the Windows account did not succeed";
  return Error(text);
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
  // ":" is no user and no password: SSPI then signs in as the user running the program. Only
  // these two schemes, and only to the proxy: no password is ever sent, and no server is
  // answered with the user's credentials.
  if (s.proxySignIn)
    o.set(CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_NEGOTIATE | CURLAUTH_NTLM))
        .set(CURLOPT_PROXYUSERPWD, ":");
  return o.status();
}

}  // namespace tessaril::net
