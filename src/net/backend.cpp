#include "net/backend.hpp"

#include <mutex>
#include <string>

#include "crypto/openssl_init.hpp"
#include "net/pool.hpp"
#include "net/request_setup.hpp"

namespace tessaril::net {
namespace {

std::string tlsLibrary() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  return info && info->ssl_version ? info->ssl_version : "none";
}

Status checkTls(CURLsslset selection) {
  switch (selection) {
    case CURLSSLSET_OK: return {};
    case CURLSSLSET_NO_BACKENDS: return Error("libcurl is built without TLS");
    case CURLSSLSET_TOO_LATE:
      return Error("libcurl's TLS backend was chosen before OpenSSL could be (it uses " +
                   tlsLibrary() + ")");
    default:
      return Error("libcurl is built without OpenSSL as its TLS backend (it has " + tlsLibrary() +
                   ")");
  }
}

}  // namespace

CURLsslset initCurl() {
  static CURLsslset selection = [] {
    crypto::initOpenSsl();
    CURLsslset s = curl_global_sslset(CURLSSLBACKEND_OPENSSL, nullptr, nullptr);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return s;
  }();
  return selection;
}

Status checkBackend(const BackendStandIn& standIn) {
  CURLsslset selection = initCurl();
  if (standIn.tlsSelection) selection = *standIn.tlsSelection;
  if (auto st = checkTls(selection); !st) return st;

  // Every option of a request, set on a handle that never runs: what a build lacks shows here,
  // before anything is sent.
  auto session = Session::open(&standIn.options);
  if (!session) return session.error();
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_slist headers{const_cast<char*>("Accept:"), nullptr};
  TransferSettings probe{.url = "https://localhost/",
                         .headers = &headers,
                         .proxy = "",
                         .connectTimeoutMs = 1000,
                         .errorBuffer = errbuf,
                         .callbackData = nullptr};
  Status st = setTransferOptions((*session)->easy, probe, &standIn.options);
  curl_easy_reset((*session)->easy);
  return st;
}

Status checkBackend() {
  static const Status result = checkBackend(BackendStandIn{});
  return result;
}

}  // namespace tessaril::net
