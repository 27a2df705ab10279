// nghttpd, tinyproxy and Chromium started by the test itself, watched through their own sockets.
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "support/chromium.hpp"
#include "support/nghttpd.hpp"
#include "support/process.hpp"
#include "support/tinyproxy.hpp"

namespace tessaril::test {

struct Nghttpd::Running {
  TempDir dir;
  std::unique_ptr<ChildProcess> proc;
};

Nghttpd::Nghttpd(std::string docroot, std::string keyFile, std::string certFile)
    : running_(std::make_unique<Running>()) {
  logFile_ = running_->dir.file("nghttpd.log");
  // Port 0: the system picks a free port, and the server's own listening socket tells which.
  running_->proc = std::make_unique<ChildProcess>(
      std::vector<std::string>{"nghttpd", "-a", "127.0.0.1", "-d", docroot, "-v", "0", keyFile,
                               certFile},
      logFile_);
  if (auto port = running_->proc->listeningPort(std::chrono::seconds(30))) {
    port_ = *port;
    return;
  }
  running_->proc.reset();
  throw std::runtime_error("nghttpd does not start: " + readFile(logFile_).value_or("(no log)"));
}

Nghttpd::~Nghttpd() = default;

struct Tinyproxy::Running {
  TempDir dir;
  std::unique_ptr<ChildProcess> proc;
};

Tinyproxy::Tinyproxy(std::map<std::string, std::string> hosts)
    : running_(std::make_unique<Running>()) {
  const TempDir& dir = running_->dir;
  logFile_ = dir.file("tinyproxy.log");
  // The shim built beside the tests, or a copy named in the environment (one the proxy's user
  // can read: see scripts/windows/peer-launcher).
  const char* shim = std::getenv("TESSARIL_FAKE_HOSTS_LIB");
  if (!shim || !*shim) shim = TESSARIL_FAKE_HOSTS_LIB;
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = pickFreePort();
    std::string conf = "Port " + std::to_string(port_) +
                       "\n"
                       "Listen 127.0.0.1\n"
                       "Timeout 30\n"
                       "MaxClients 32\n"
                       "Allow 127.0.0.1\n"
                       "LogLevel Info\n"
                       "LogFile \"" +
                       logFile_ +
                       "\"\n"
                       "PidFile \"" +
                       dir.file("tinyproxy.pid") + "\"\n";
    dir.write("tinyproxy.conf", conf);
    running_->proc = std::make_unique<ChildProcess>(
        std::vector<std::string>{"tinyproxy", "-d", "-c", dir.file("tinyproxy.conf")},
        dir.file("stdout.log"),
        std::map<std::string, std::string>{{"LD_PRELOAD", shim},
                                           {"TESSARIL_FAKE_HOSTS", hostsText(hosts)}});
    // tinyproxy cannot pick a port itself. If another program took this one in between, the proxy
    // fails to bind and ends; it is never mistaken for that program, as its own socket is asked.
    if (running_->proc->listeningPort(std::chrono::seconds(30)) == port_) return;
    running_->proc.reset();
  }
  throw std::runtime_error(
      "tinyproxy does not start: " + readFile(dir.file("stdout.log")).value_or("") +
      readFile(logFile_).value_or(""));
}

Tinyproxy::~Tinyproxy() = default;

struct Chromium::Running {
  TempDir dir;
  std::unique_ptr<ChildProcess> proc;
};

Chromium::Chromium() : running_(std::make_unique<Running>()) {
  const TempDir& dir = running_->dir;
  logFile_ = dir.file("chromium.log");
  // No sandbox: the tests' user may have no user namespaces. The other switches keep it from
  // reaching out to the network (which is closed here) at start-up.
  running_->proc = std::make_unique<ChildProcess>(
      std::vector<std::string>{"chromium", "--headless", "--no-sandbox", "--disable-gpu",
                               "--disable-quic", "--no-first-run", "--disable-sync",
                               "--disable-background-networking", "--disable-component-update",
                               "--disable-default-apps", "--disable-dev-shm-usage",
                               "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0",
                               "--user-data-dir=" + dir.file("profile"), "about:blank"},
      logFile_);
  // The browser writes its port into the profile once the endpoint listens.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline && running_->proc->running()) {
    auto active = readFile(dir.file("profile/DevToolsActivePort"));
    if (active && active->find('\n') != std::string::npos) {
      port_ = std::stoi(*active);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  running_->proc.reset();
  throw std::runtime_error("chromium does not start: " + readFile(logFile_).value_or("(no log)"));
}

Chromium::~Chromium() = default;

}  // namespace tessaril::test
