#include "support/nghttpd.hpp"

#include <stdexcept>

#include "support/test_ca.hpp"

namespace tessaril::test {

Nghttpd::Nghttpd(std::string docroot) {
  const TestCa& ca = TestCa::shared();
  // Port 0: the system picks a free port, and the server's own listening socket tells which.
  proc_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{"nghttpd", "-a", "127.0.0.1", "-d", docroot, "-v", "0",
                               ca.serverKeyFile(), ca.serverCertFile()},
      dir_.file("nghttpd.log"));
  if (auto port = proc_->listeningPort(std::chrono::seconds(30))) {
    port_ = *port;
    return;
  }
  proc_.reset();
  throw std::runtime_error("nghttpd does not start: " +
                           readFile(dir_.file("nghttpd.log")).value_or("(no log)"));
}

Nghttpd::~Nghttpd() {
  proc_.reset();
}

std::string Nghttpd::url(std::string_view path, std::string_view host) const {
  return "https://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
}

std::string Nghttpd::log() const {
  return readFile(dir_.file("nghttpd.log")).value_or("");
}

}  // namespace tessaril::test
