// Debian's Chromium, headless, with its DevTools endpoint on 127.0.0.1 and a fresh profile folder
// of its own: the browser behind the stand-in WebView2 runtime of the Windows tests. Stopped (and
// its profile removed) when the object goes away.
//
// Chromium is a Linux program. A Linux test or tool starts it itself (support/posix/peers.cpp); a
// Windows test under Wine has it started by the Linux launcher of its test run
// (support/win32/linux_peers.cpp).
#pragma once

#include <memory>
#include <string>

namespace tessaril::test {

class Chromium {
 public:
  // Starts the browser; returns once its DevTools endpoint accepts connections.
  Chromium();
  ~Chromium();
  Chromium(const Chromium&) = delete;
  Chromium& operator=(const Chromium&) = delete;

  // The DevTools HTTP and WebSocket endpoint's port on 127.0.0.1.
  int port() const noexcept { return port_; }
  // What the browser printed (a path the caller's platform can read).
  const std::string& logFile() const noexcept { return logFile_; }

 private:
  struct Running;
  std::unique_ptr<Running> running_;
  int port_ = 0;
  std::string logFile_;
};

}  // namespace tessaril::test
