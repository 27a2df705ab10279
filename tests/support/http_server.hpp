// An HTTP or HTTPS server on 127.0.0.1 at an ephemeral port, in this process, on cpp-httplib.
// A test registers its handlers on routes(), calls start(), and reads back what the server saw.
// The server stops in its destructor.
//
//   test::HttpServer srv(test::HttpServer::Tls::On);
//   srv.routes().Get("/m", [](const httplib::Request&, httplib::Response& res) {
//     res.set_content("{}", "application/octet-stream");
//   });
//   srv.start();
//   client.get(srv.url("/m"));
//
// cpp-httplib compresses text and JSON bodies by itself when the client accepts gzip; serve
// application/octet-stream to send bytes as they are.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/test_ca.hpp"

namespace tessaril::test {

// One request as the server received it.
struct SeenRequest {
  std::string method;
  std::string path;  // without the query
  httplib::Headers headers;
  int remotePort = 0;  // the client's port: one per connection

  bool has(const std::string& name) const { return headers.find(name) != headers.end(); }
  // The first value of a header, "" when absent (names compare without regard to case).
  std::string header(const std::string& name) const;
};

class HttpServer {
 public:
  enum class Tls { Off, On };
  // Tls::On serves the shared test CA's server certificate (localhost, 127.0.0.1, ::1,
  // kProxiedHost) unless another certificate is given.
  explicit HttpServer(Tls tls = Tls::Off);
  HttpServer(Tls tls, CertKey certificate);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Register handlers here before start(). Leave the pre-routing handler alone: it records.
  httplib::Server& routes() noexcept { return *server_; }
  // Listens on 127.0.0.1 at a port chosen by the system; returns once connections are accepted.
  HttpServer& start();

  int port() const noexcept { return port_; }
  // "http[s]://<host>:<port><pathAndQuery>"
  std::string url(std::string_view pathAndQuery = "/", std::string_view host = "127.0.0.1") const;

  // Every request received so far, in order.
  std::vector<SeenRequest> requests() const;
  // Number of distinct client connections that sent a request so far.
  std::size_t connectionCount() const;

 private:
  bool tls_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<SeenRequest> seen_;
};

}  // namespace tessaril::test
