// nghttpd and tinyproxy started by the test itself, watched through their own sockets.
#include <cstdlib>
#include <stdexcept>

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
  throw std::runtime_error("tinyproxy does not start: " +
                           readFile(dir.file("stdout.log")).value_or("") +
                           readFile(logFile_).value_or(""));
}

Tinyproxy::~Tinyproxy() = default;

}  // namespace tessaril::test
