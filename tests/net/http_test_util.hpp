// Small helpers shared by the HTTP client tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "net/http.hpp"
#include "support/test_ca.hpp"

namespace tessaril::test {

// Options that trust the shared test CA, with a short whole-request time-out.
inline net::ClientOptions testOptions(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  net::ClientOptions o;
  o.timeout = timeout;
  o.extraRootPem = test::TestCa::shared().rootPem();
  return o;
}

struct Body {
  std::string data;
  std::vector<std::size_t> blocks;  // size of each read
  std::string error;                // "" when the body ended cleanly
};

// Reads the whole body with a buffer of the given size.
inline Body readBody(net::Response& r, std::size_t bufferSize = 32 * 1024) {
  Body b;
  std::vector<std::byte> buf(bufferSize);
  for (;;) {
    auto n = r.read(buf);
    if (!n) {
      b.error = n.error().text();
      return b;
    }
    if (*n == 0) return b;
    b.blocks.push_back(*n);
    b.data.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
}

// get() that must succeed, then the whole body.
inline std::string fetch(const net::Client& c, const std::string& url) {
  auto r = c.get(url);
  if (!r) return "ERROR: " + r.error().text();
  Body b = readBody(*r);
  return b.error.empty() ? b.data : "BODY ERROR: " + b.error;
}

}  // namespace tessaril::test
