// nghttpd (from nghttp2) serving a folder over HTTP/2 with TLS on 127.0.0.1, with the shared test
// CA's server certificate. It offers h2 by ALPN; with -v it logs every frame, headers included,
// which tests read back through log().
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "support/files.hpp"
#include "support/process.hpp"

namespace tessaril::test {

class Nghttpd {
 public:
  // Serves the files under docroot; returns once it accepts connections.
  explicit Nghttpd(std::string docroot);
  ~Nghttpd();

  int port() const noexcept { return port_; }
  // "https://<host>:<port><path>"
  std::string url(std::string_view path, std::string_view host = "127.0.0.1") const;
  // Everything the server printed so far (frames and headers it received and sent).
  std::string log() const;

 private:
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> proc_;
};

}  // namespace tessaril::test
