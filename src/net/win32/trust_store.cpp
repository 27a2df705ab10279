// Windows: the server's chain is judged by the system's chain engine and SSL policy, as Windows
// judges it for its own programs; libcurl hands OpenSSL no roots at all.
// The chain parameters' time limit for fetching is one of the "extra fields".
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>
// clang-format on
#include "net/trust_store.hpp"

#include <openssl/x509_vfy.h>

#include <algorithm>
#include <memory>

#include "net/win32/chain_policy.hpp"
#include "sys/win32/utf16.hpp"

namespace tessaril::net {
namespace {

struct StoreCloser {
  void operator()(void* s) const { CertCloseStore(static_cast<HCERTSTORE>(s), 0); }
};
struct CertFreer {
  void operator()(const CERT_CONTEXT* c) const { CertFreeCertificateContext(c); }
};
struct ChainFreer {
  void operator()(const CERT_CHAIN_CONTEXT* c) const { CertFreeCertificateChain(c); }
};
using ChainPtr = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFreer>;

// The SSL policy's fdwChecks flag that skips its name check (defined with WinINet's flags).
constexpr DWORD kIgnoreNameCheck = 0x00001000;

ChainPtr buildChain(PCCERT_CONTEXT leaf, HCERTSTORE sent, DWORD fetchLimitMs, bool revocation) {
  LPSTR serverAuth[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = serverAuth;
  para.dwUrlRetrievalTimeout = fetchLimitMs;
  // Revocation is checked as the system can (its caches, the CAs' servers) for every
  // certificate but the root; a revoked one fails, an unknown status does not (see below).
  const DWORD flags = revocation ? CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT |
                                       CERT_CHAIN_REVOCATION_ACCUMULATIVE_TIMEOUT
                                 : 0;
  const CERT_CHAIN_CONTEXT* chain = nullptr;
  if (!CertGetCertificateChain(nullptr, leaf, nullptr, sent, &para, flags, nullptr, &chain))
    return nullptr;
  return ChainPtr(chain);
}

// The SSL policy's verdict. An IP address is left to the name check that follows the handshake
// on every platform (curl's, exact on the certificate's IP entries): how the system matches an
// address is not something this program relies on.
DWORD checkPolicy(PCCERT_CHAIN_CONTEXT chain, const std::wstring& host, bool hostIsAddress,
                  DWORD flags) {
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.fdwChecks = hostIsAddress ? kIgnoreNameCheck : 0;
  ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
  CERT_CHAIN_POLICY_PARA para{};
  para.cbSize = sizeof para;
  para.dwFlags = flags;
  para.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &para, &status))
    return static_cast<DWORD>(TRUST_E_FAIL);
  return status.dwError;
}

bool isRevocationUnknown(DWORD error) {
  return error == static_cast<DWORD>(CERT_E_REVOCATION_FAILURE) ||
         error == static_cast<DWORD>(CRYPT_E_REVOCATION_OFFLINE) ||
         error == static_cast<DWORD>(CRYPT_E_NO_REVOCATION_CHECK);
}

// The chain ends in one of the extra roots, with nothing missing between it and the server.
bool endsInExtraRoot(PCCERT_CHAIN_CONTEXT chain, const std::vector<std::string>& roots) {
  if (chain->cChain != 1 || chain->rgpChain[0]->cElement == 0) return false;
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  if (simple->TrustStatus.dwErrorStatus & CERT_TRUST_IS_PARTIAL_CHAIN) return false;
  const CERT_CHAIN_ELEMENT* top = simple->rgpElement[simple->cElement - 1];
  if (!(top->TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED)) return false;
  const CERT_CONTEXT* root = top->pCertContext;
  return std::any_of(roots.begin(), roots.end(), [&](const std::string& der) {
    return der.size() == root->cbCertEncoded &&
           std::equal(der.begin(), der.end(), reinterpret_cast<const char*>(root->pbCertEncoded));
  });
}

}  // namespace

void useSystemRoots(EasyOptions& options) {
  options.set(CURLOPT_SSL_OPTIONS, 0L);
}

bool systemJudgesChains() {
  return true;
}

int systemChainVerdict(const PeerChain& peer) {
  const auto host = sys::widen(peer.host);
  if (peer.certs.empty() || !host) return X509_V_ERR_UNSPECIFIED;

  // What the server sent and the extra roots, where the chain engine looks beside the system's
  // stores; an extra root found here is still untrusted by the engine (see below).
  std::unique_ptr<void, StoreCloser> sent(
      CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  if (!sent) return X509_V_ERR_OUT_OF_MEM;
  const CERT_CONTEXT* leafRaw = nullptr;
  for (std::size_t i = 0; i < peer.certs.size(); ++i) {
    const std::string& der = peer.certs[i];
    if (!CertAddEncodedCertificateToStore(
            sent.get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
            static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS, i == 0 ? &leafRaw : nullptr) &&
        i == 0)
      return X509_V_ERR_UNSPECIFIED;
  }
  std::unique_ptr<const CERT_CONTEXT, CertFreer> leaf(leafRaw);
  for (const std::string& der : peer.extraRoots)
    CertAddEncodedCertificateToStore(
        sent.get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
        static_cast<DWORD>(der.size()), CERT_STORE_ADD_ALWAYS, nullptr);

  const DWORD fetchLimitMs =
      static_cast<DWORD>(std::clamp<long long>(peer.fetchLimit.count(), 1, 60 * 1000));
  ChainPtr chain = buildChain(leaf.get(), sent.get(), fetchLimitMs, true);
  if (!chain) return X509_V_ERR_UNSPECIFIED;

  unsigned char address[16];
  const bool hostIsAddress = InetPtonW(AF_INET, host->c_str(), address) == 1 ||
                             InetPtonW(AF_INET6, host->c_str(), address) == 1;
  // A revocation server out of reach does not stop the update, as browsers do not stop a page.
  const DWORD policyFlags = CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS;
  bool extraRootEnds = false;
  const auto judge = [&](PCCERT_CHAIN_CONTEXT c) {
    DWORD error = checkPolicy(c, *host, hostIsAddress, policyFlags);
    // The extra root is not in the system's stores: the chain is then untrusted at its root and
    // nothing else; with the root allowed, every other check of the policy still applies.
    extraRootEnds = endsInExtraRoot(c, peer.extraRoots);
    if (error == static_cast<DWORD>(CERT_E_UNTRUSTEDROOT) && extraRootEnds)
      error = checkPolicy(c, *host, hostIsAddress,
                          policyFlags | CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG);
    return error;
  };
  DWORD error = judge(chain.get());
  // A policy that reports the unknown status all the same stops at it, before its other checks:
  // the chain is judged again without revocation (a revoked certificate is refused before this).
  if (isRevocationUnknown(error) && !(chain->TrustStatus.dwErrorStatus & CERT_TRUST_IS_REVOKED)) {
    ChainPtr plain = buildChain(leaf.get(), sent.get(), fetchLimitMs, false);
    if (!plain) return X509_V_ERR_UNSPECIFIED;
    chain = std::move(plain);
    error = judge(chain.get());
  }

  SystemChainAnswer answer;
  answer.policyError = error;
  answer.chainStatus = chain->TrustStatus.dwErrorStatus;
  answer.serverAlone =
      chain->cChain == 1 && chain->rgpChain[0]->cElement == 1 &&
      (chain->rgpChain[0]->rgpElement[0]->TrustStatus.dwInfoStatus & CERT_TRUST_IS_SELF_SIGNED);
  answer.extraRootEnds = extraRootEnds;
  return x509ErrorFor(answer);
}

}  // namespace tessaril::net
