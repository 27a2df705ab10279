// GETs in a process of its own, for the tests of the system's proxy settings: a process reads
// them once, at its first request, so each setting the test writes needs a new process.
//
//   tessaril_proxy_child ROOT_PEM_FILE TIMEOUT_MS URL...
//
// A URL written "installer:<url>" is fetched as the runtime installer is (check::downloadTo).
// Prints one line per URL, in order: the status text and the body, or "ERROR: " and the error;
// exits with 0, or 2 on a usage error.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "check/download.hpp"
#include "net/http.hpp"

namespace {

std::string get(const std::string& url, const tessaril::net::ClientOptions& options) {
  auto response = tessaril::net::Client(options).get(url);
  if (!response) return "ERROR: " + response.error().text();
  std::string body;
  tessaril::Status read = tessaril::copyStream(*response, [&](std::span<const std::byte> block) {
    body.append(reinterpret_cast<const char*>(block.data()), block.size());
    return tessaril::Status{};
  });
  if (!read) return "ERROR: " + read.error().text();
  return response->statusText() + " " + body;
}

std::string installer(const std::string& url, std::chrono::milliseconds timeout) {
  std::string body;
  tessaril::Status st = tessaril::check::downloadTo(
      url,
      [&](std::span<const std::byte> block) {
        body.append(reinterpret_cast<const char*>(block.data()), block.size());
        return tessaril::Status{};
      },
      timeout);
  return st ? "200 OK " + body : "ERROR: " + st.error().text();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s ROOT_PEM_FILE TIMEOUT_MS URL...\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream pem;
  pem << in.rdbuf();
  tessaril::net::ClientOptions options;
  options.timeout = std::chrono::milliseconds(std::stol(argv[2]));
  options.extraRootPem = pem.str();
  for (int i = 3; i < argc; ++i) {
    const std::string url = argv[i];
    const std::string line = url.starts_with("installer:")
                                 ? installer(url.substr(10), options.timeout)
                                 : get(url, options);
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
  }
  return 0;
}
