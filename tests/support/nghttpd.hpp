// nghttpd (from nghttp2) serving a folder over HTTP/2 with TLS on 127.0.0.1, with the shared test
// CA's server certificate. It offers h2 by ALPN; with -v it logs every frame, headers included,
// which tests read back through log().
//
// nghttpd is a Linux program. A Linux test starts it itself (support/nghttpd.cpp); a Windows test
// under Wine has it started by the Linux launcher of its test run (support/win32/linux_peers.cpp).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "support/files.hpp"

namespace tessaril::test {

class Nghttpd {
 public:
  // Serves the files under docroot; returns once it accepts connections.
  explicit Nghttpd(std::string docroot);
  // The same with a certificate and key of the caller's (PEM files).
  Nghttpd(std::string docroot, std::string keyFile, std::string certFile);
  ~Nghttpd();
  Nghttpd(const Nghttpd&) = delete;
  Nghttpd& operator=(const Nghttpd&) = delete;

  int port() const noexcept { return port_; }
  // "https://<host>:<port><path>"
  std::string url(std::string_view path, std::string_view host = "127.0.0.1") const {
    return "https://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
  }
  // Everything the server printed so far (frames and headers it received and sent).
  std::string log() const { return readFile(logFile_).value_or(""); }
  const std::string& logFile() const noexcept { return logFile_; }

 private:
  struct Running;  // the server process, held the platform's way
  std::unique_ptr<Running> running_;
  int port_ = 0;
  std::string logFile_;
};

}  // namespace tessaril::test
