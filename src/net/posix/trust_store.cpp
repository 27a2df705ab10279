// Linux and the like: the distribution's CA bundle, where libcurl was built to find it, and
// OpenSSL's own verification. The option is still set (to none) so that every platform's request
// sets the same options.
#include "net/trust_store.hpp"

#include <openssl/x509_vfy.h>

namespace tessaril::net {

void useSystemRoots(EasyOptions& options) {
  options.set(CURLOPT_SSL_OPTIONS, 0L);
}

bool systemJudgesChains() {
  return false;
}

int systemChainVerdict(const PeerChain&) {
  return X509_V_ERR_UNSPECIFIED;
}

}  // namespace tessaril::net
