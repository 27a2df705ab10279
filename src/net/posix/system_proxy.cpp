// Linux and the like: no system-wide proxy setting that programs are expected to read (each
// desktop keeps its own, and programs here follow the proxy variables), so there is nothing to
// add to the variables.
#include "net/system_proxy.hpp"

namespace tessaril::net {

std::shared_ptr<SystemProxySource> systemProxySource() {
  return nullptr;
}

}  // namespace tessaril::net
