#include "support/tinyproxy.hpp"

#include "support/test_ca.hpp"

namespace tessaril::test {

Tinyproxy::Tinyproxy()
    : Tinyproxy(std::map<std::string, std::string>{{kProxiedHost, "127.0.0.1"}}) {}

std::string Tinyproxy::hostsText(const std::map<std::string, std::string>& hosts) {
  std::string text;
  for (const auto& [name, addr] : hosts) text += (text.empty() ? "" : ",") + name + "=" + addr;
  return text;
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
