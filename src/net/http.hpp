// The HTTP client used by the manifest and the file download: GET over http and https, a
// whole-request time-out, redirects, proxies from the environment or the system's settings,
// gzip, HTTP/2, verified TLS, kept-alive connections shared by the process, and the body read
// pull-style in blocks.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/reader.hpp"
#include "base/result.hpp"

namespace tessaril::net {

class ProxyChoice;

struct ClientOptions {
  // Covers connecting, the TLS handshake, every redirect, the headers and the whole body.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  // One more trusted root certificate (PEM), beside the system's; empty for none.
  std::string extraRootPem;
  // Limits within the whole-request time-out: the connection attempt (TCP, and a proxy's
  // tunnel), and the TLS handshake from its first message.
  std::chrono::milliseconds connectTimeout{std::chrono::seconds(30)};
  std::chrono::milliseconds tlsHandshakeTimeout{std::chrono::seconds(10)};
  // Refuse a redirect from https to plain http, for what nothing else vouches for once it has
  // arrived (the manifest, the runtime installer). Files whose digest is checked may follow one.
  bool refuseHttpsToHttp = false;
  // The proxy rule to follow; null for the process's own (ProxyChoice::process()). Tests give one
  // of their own, around a stand-in for the system's settings. It must outlive the get() calls.
  const ProxyChoice* proxyChoice = nullptr;
};

// The product token of the User-Agent header; its version is the protocol's ("1.1" or "2.0").
inline constexpr const char* kUserAgentProduct = "Tessaril-http-client";

class Response final : public Reader {
 public:
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response() override;  // closes

  int statusCode() const noexcept;
  // "404 Not Found": the code and the reason phrase (the standard one over HTTP/2).
  const std::string& statusText() const noexcept;
  // "HTTP/1.1", "HTTP/1.0" or "HTTP/2".
  const std::string& protocol() const noexcept;
  // The first value of a response header ("" when absent); names compare without regard to
  // case.
  std::string header(std::string_view name) const;

  // Reads up to buf.size() bytes of the body, decoded when its Content-Encoding is gzip; 0 at
  // its end. A body cut short, or a gzip stream that stops before its trailer, gives "unexpected
  // EOF"; damaged gzip data a "gzip: ..." error; the time-out running out an error noting it
  // struck while the body was read.
  Result<std::size_t> read(std::span<std::byte> buf) override;

  // Ends the transfer and gives the connection back when it can be reused. Idempotent.
  void close() noexcept;

  struct Impl;
  explicit Response(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

class Client {
 public:
  explicit Client(ClientOptions options);

  // Sends a GET and returns once the final response's headers have arrived. Errors read
  // `Get "<url>": <cause>` (`parse "<url>": <cause>` for a URL that cannot be parsed), with any
  // password in the URL masked.
  Result<Response> get(std::string_view url) const;

 private:
  ClientOptions options_;
};

}  // namespace tessaril::net
