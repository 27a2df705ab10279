// Linux and the like: the distribution's CA bundle, where libcurl was built to find it. The
// option is still set (to none) so that every platform's request sets the same options.
#include "net/trust_store.hpp"

namespace tessaril::net {

void useSystemRoots(EasyOptions& options) {
  options.set(CURLOPT_SSL_OPTIONS, 0L);
}

}  // namespace tessaril::net
