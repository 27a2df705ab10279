// tinyproxy on 127.0.0.1 at a free port, in the foreground, logging every request it forwards
// (CONNECT for https, absolute-form GET for http). It resolves names through a small preloaded
// shim: the names given here map to their addresses, any other name resolves as usual. So a
// test can address a loopback server by a name (kProxiedHost) that the client treats as remote,
// while nothing outside this machine is ever contacted.
//
// tinyproxy is a Linux program. A Linux test starts it itself (support/tinyproxy.cpp); a Windows
// test under Wine has it started by the Linux launcher of its test run
// (support/win32/linux_peers.cpp).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "support/files.hpp"

namespace tessaril::test {

class Tinyproxy {
 public:
  // hosts: name -> IPv4 or IPv6 address, seen by the proxy only. By default kProxiedHost ->
  // 127.0.0.1.
  Tinyproxy();
  explicit Tinyproxy(std::map<std::string, std::string> hosts);
  ~Tinyproxy();
  Tinyproxy(const Tinyproxy&) = delete;
  Tinyproxy& operator=(const Tinyproxy&) = delete;

  int port() const noexcept { return port_; }
  // "http://127.0.0.1:<port>", the form that goes into HTTP_PROXY and HTTPS_PROXY.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The proxy's log so far; each forwarded request appears with its request line.
  std::string log() const { return readFile(logFile_).value_or(""); }
  const std::string& logFile() const noexcept { return logFile_; }
  // Number of request lines the proxy has logged so far (CONNECT and plain requests).
  int requestCount() const;

  // The hosts map as the shim reads it from TESSARIL_FAKE_HOSTS: "name=address,...".
  static std::string hostsText(const std::map<std::string, std::string>& hosts);

 private:
  struct Running;  // the proxy process, held the platform's way
  std::unique_ptr<Running> running_;
  int port_ = 0;
  std::string logFile_;
};

}  // namespace tessaril::test
