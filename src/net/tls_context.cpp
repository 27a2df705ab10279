// What the client does to each TLS connection: the extra trusted roots join the system's, the
// handshake's own time limit starts, the server's chain goes to the system where it judges
// chains, the server's certificate must name a host in a subjectAltName, and the protocol ALPN
// chose sets the User-Agent's version.
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "net/transfer.hpp"
#include "net/trust_store.hpp"

namespace tessaril::net {
namespace {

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

std::string derOf(X509* cert) {
  const int n = i2d_X509(cert, nullptr);
  if (n <= 0) return {};
  std::string der(static_cast<std::size_t>(n), '\0');
  auto* p = reinterpret_cast<unsigned char*>(der.data());
  i2d_X509(cert, &p);
  return der;
}

}  // namespace

ExtraRoots::~ExtraRoots() {
  for (X509* c : certs) X509_free(c);
}

Result<std::shared_ptr<const ExtraRoots>> parseRoots(const std::string& pem) {
  // Decoding a certificate costs about as much as a small file's whole request, and every
  // request of a process names the same roots: the last ones parsed are kept.
  static std::mutex mu;
  static std::string lastPem;
  static std::shared_ptr<const ExtraRoots> last;
  {
    std::lock_guard lock(mu);
    if (last && lastPem == pem) return last;
  }
  auto roots = std::make_shared<ExtraRoots>();
  if (pem.empty()) return std::shared_ptr<const ExtraRoots>(roots);
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr))
    roots->certs.push_back(cert);
  BIO_free(bio);
  ERR_clear_error();
  if (roots->certs.empty()) return Error("extra root certificate: no PEM certificate found");
  std::lock_guard lock(mu);
  lastPem = pem;
  last = roots;
  return last;
}

// curl calls this for each new TLS connection, right before the handshake: the moment from which
// the handshake's own limit counts, and the place to add the extra roots beside the system's.
CURLcode Response::Impl::onSslContext(CURL*, void* sslCtx, void* self) {
  auto* t = static_cast<Impl*>(self);
  t->handshakeStarted = true;
  t->handshakeDone = false;
  t->handshakeStart = Clock::now();
  auto* ctx = static_cast<SSL_CTX*>(sslCtx);
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  // A root already in the store is not an error worth reporting.
  for (X509* cert : t->roots->certs) X509_STORE_add_cert(store, cert);
  ERR_clear_error();
  SSL_CTX_set_verify(ctx, SSL_CTX_get_verify_mode(ctx), &Impl::onVerify);
  if (systemJudgesChains()) SSL_CTX_set_cert_verify_callback(ctx, &Impl::onVerifyChain, nullptr);
  return CURLE_OK;
}

// Where the system judges chains, this replaces OpenSSL's whole verification: the chain the
// server sent goes to the system with the host and the extra roots, and its verdict stands, plus
// the same subjectAltName rule as onVerify's.
int Response::Impl::onVerifyChain(X509_STORE_CTX* store, void*) {
  Impl* t = performing;
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  int verdict = X509_V_ERR_APPLICATION_VERIFICATION;
  if (t && leaf) {
    PeerChain chain;
    chain.host = t->host;
    const auto used = Clock::now() - t->handshakeStart;
    chain.fetchLimit =
        std::max(std::chrono::milliseconds(1),
                 t->handshakeLimit - std::chrono::duration_cast<std::chrono::milliseconds>(used));
    chain.certs.push_back(derOf(leaf));
    STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(store);
    for (int i = 0; sent && i < sk_X509_num(sent); ++i) {
      X509* c = sk_X509_value(sent, i);
      if (X509_cmp(c, leaf) != 0) chain.certs.push_back(derOf(c));
    }
    for (X509* root : t->roots->certs) chain.extraRoots.push_back(derOf(root));
    verdict = systemChainVerdict(chain);
    // Named as on the other platforms, where curl's own check finds these.
    if ((verdict == X509_V_OK || verdict == X509_V_ERR_HOSTNAME_MISMATCH) &&
        !namesHostInAltNames(leaf)) {
      t->noAltName = true;
      verdict = X509_V_ERR_HOSTNAME_MISMATCH;
    } else if (verdict == X509_V_ERR_HOSTNAME_MISMATCH) {
      t->hostMismatch = true;
    }
  }
  X509_STORE_CTX_set_error(store, verdict);
  return verdict == X509_V_OK ? 1 : 0;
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

}  // namespace tessaril::net
