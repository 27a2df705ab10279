// tinyproxy on 127.0.0.1 at a free port, in the foreground, logging every request it forwards
// (CONNECT for https, absolute-form GET for http). It resolves names through a small preloaded
// shim: the names given here map to their addresses, any other name resolves as usual. So a
// test can address a loopback server by a name (kProxiedHost) that the client treats as remote,
// while nothing outside this machine is ever contacted.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "support/files.hpp"
#include "support/process.hpp"

namespace tessaril::test {

class Tinyproxy {
 public:
  // hosts: name -> IPv4 or IPv6 address, seen by the proxy only. By default kProxiedHost ->
  // 127.0.0.1.
  Tinyproxy();
  explicit Tinyproxy(std::map<std::string, std::string> hosts);
  ~Tinyproxy();

  int port() const noexcept { return port_; }
  // "http://127.0.0.1:<port>", the form that goes into HTTP_PROXY and HTTPS_PROXY.
  std::string url() const;
  // The proxy's log so far; each forwarded request appears with its request line.
  std::string log() const;
  // Number of request lines the proxy has logged so far (CONNECT and plain requests).
  int requestCount() const;

 private:
  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> proc_;
};

}  // namespace tessaril::test
