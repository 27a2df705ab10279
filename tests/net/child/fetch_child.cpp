// One GET in a process of its own, for tests of what the process reads before its first request
// (the environment, OpenSSL's configuration file).
//
//   tessaril_fetch_child URL ROOT_PEM_FILE [--load-config]
//
// --load-config first initialises OpenSSL as a library that loads the configuration file does.
// Prints the status text or the client's error on stdout and exits with 0; 2 on a usage error.
#include <openssl/ssl.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "net/http.hpp"

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "--load-config")) {
    std::fprintf(stderr, "usage: %s URL ROOT_PEM_FILE [--load-config]\n", argv[0]);
    return 2;
  }
  if (argc == 4) OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG, nullptr);
  std::ifstream in(argv[2], std::ios::binary);
  std::stringstream pem;
  pem << in.rdbuf();
  tessaril::net::ClientOptions options;
  options.timeout = std::chrono::seconds(20);
  options.extraRootPem = pem.str();
  auto response = tessaril::net::Client(options).get(argv[1]);
  const std::string text = response ? response->statusText() : response.error().text();
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
