#include "support/process.hpp"
#include "support/socket.hpp"

namespace tessaril::test {

std::string ClosedPort::url(std::string_view path, std::string_view scheme,
                            std::string_view userinfo) const {
  std::string out(scheme);
  out += "://";
  out += userinfo;
  out += "127.0.0.1:" + std::to_string(port_);
  out += path;
  return out;
}

int pickFreePort() {
  ClosedPort probe;
  return probe.port();
}

}  // namespace tessaril::test
