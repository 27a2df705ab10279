#include "support/nghttpd.hpp"

#include <stdexcept>

#include "support/test_ca.hpp"

namespace tessaril::test {

Nghttpd::Nghttpd(std::string docroot) {
  const TestCa& ca = TestCa::shared();
  // The port is picked before the server binds it; on a clash the server exits and we retry.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = pickFreePort();
    proc_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"nghttpd", "-a", "127.0.0.1", "-d", docroot, "-v",
                                 std::to_string(port_), ca.serverKeyFile(), ca.serverCertFile()},
        dir_.file("nghttpd.log"));
    if (waitForPort(port_, std::chrono::seconds(5)) && proc_->running()) return;
    proc_.reset();
  }
  throw std::runtime_error("nghttpd does not start: " + readFile(dir_.file("nghttpd.log")));
}

Nghttpd::~Nghttpd() {
  proc_.reset();
}

std::string Nghttpd::url(std::string_view path, std::string_view host) const {
  return "https://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
}

std::string Nghttpd::log() const {
  return readFile(dir_.file("nghttpd.log"));
}

}  // namespace tessaril::test
