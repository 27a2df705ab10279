#include "support/tinyproxy.hpp"

#include <stdexcept>

#include "support/test_ca.hpp"

namespace tessaril::test {

Tinyproxy::Tinyproxy()
    : Tinyproxy(std::map<std::string, std::string>{{kProxiedHost, "127.0.0.1"}}) {}

Tinyproxy::Tinyproxy(std::map<std::string, std::string> hosts) {
  std::string map;
  for (const auto& [name, addr] : hosts) map += (map.empty() ? "" : ",") + name + "=" + addr;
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
                       dir_.file("tinyproxy.log") +
                       "\"\n"
                       "PidFile \"" +
                       dir_.file("tinyproxy.pid") + "\"\n";
    dir_.write("tinyproxy.conf", conf);
    proc_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"tinyproxy", "-d", "-c", dir_.file("tinyproxy.conf")},
        dir_.file("stdout.log"),
        std::map<std::string, std::string>{{"LD_PRELOAD", TESSARIL_FAKE_HOSTS_LIB},
                                           {"TESSARIL_FAKE_HOSTS", map}});
    // tinyproxy cannot pick a port itself. If another program took this one in between, the proxy
    // fails to bind and ends; it is never mistaken for that program, as its own socket is asked.
    if (proc_->listeningPort(std::chrono::seconds(30)) == port_) return;
    proc_.reset();
  }
  throw std::runtime_error(
      "tinyproxy does not start: " + readFile(dir_.file("stdout.log")).value_or("") +
      readFile(dir_.file("tinyproxy.log")).value_or(""));
}

Tinyproxy::~Tinyproxy() {
  proc_.reset();
}

std::string Tinyproxy::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::string Tinyproxy::log() const {
  return readFile(dir_.file("tinyproxy.log")).value_or("");
}

int Tinyproxy::requestCount() const {
  std::string text = log();
  int n = 0;
  for (auto pos = text.find("Request (file descriptor"); pos != std::string::npos;
       pos = text.find("Request (file descriptor", pos + 1))
    ++n;
  return n;
}

}  // namespace tessaril::test
