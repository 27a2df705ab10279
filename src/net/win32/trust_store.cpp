// Windows: the roots of the Windows certificate store, which libcurl imports into OpenSSL's store
// for each connection.
#include "net/trust_store.hpp"

namespace tessaril::net {

void useSystemRoots(EasyOptions& options) {
  options.set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
}

}  // namespace tessaril::net
