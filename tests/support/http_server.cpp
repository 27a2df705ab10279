#include "support/http_server.hpp"

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <chrono>
#include <set>
#include <stdexcept>

#include "crypto/openssl_init.hpp"
#include "support/socket.hpp"

namespace tessaril::test {
namespace {

// Loads a PEM certificate and key into a server context.
bool useCertificate(SSL_CTX& ctx, const CertKey& ck) {
  BIO* cb = BIO_new_mem_buf(ck.certPem.data(), static_cast<int>(ck.certPem.size()));
  X509* cert = PEM_read_bio_X509(cb, nullptr, nullptr, nullptr);
  BIO_free(cb);
  BIO* kb = BIO_new_mem_buf(ck.keyPem.data(), static_cast<int>(ck.keyPem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(kb, nullptr, nullptr, nullptr);
  BIO_free(kb);
  bool ok = cert && key && SSL_CTX_use_certificate(&ctx, cert) == 1 &&
            SSL_CTX_use_PrivateKey(&ctx, key) == 1 &&
            SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION) == 1;
  X509_free(cert);
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace

std::string SeenRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

HttpServer::HttpServer(Tls tls) : HttpServer(tls, TestCa::shared().server()) {}

HttpServer::HttpServer(Tls tls, CertKey certificate) : tls_(tls == Tls::On) {
  crypto::initOpenSsl();  // as in the program, before the first TLS context (see test_ca.cpp)
  if (tls_) {
    server_ = std::make_unique<httplib::SSLServer>(
        [ck = std::move(certificate)](SSL_CTX& ctx) { return useCertificate(ctx, ck); });
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  if (!server_->is_valid()) throw std::runtime_error("test HTTP server: invalid set-up");
  // Keep connections open for as many requests as a test makes, so reuse is the client's call.
  server_->set_keep_alive_max_count(1000);
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    std::lock_guard lock(mu_);
    seen_.push_back({req.method, req.path, req.headers, req.remote_port});
    return httplib::Server::HandlerResponse::Unhandled;
  });
}

HttpServer::~HttpServer() {
  server_->stop();
  // cpp-httplib lets an idle kept-alive connection wait out its keep-alive time-out before stop()
  // returns; a shut-down socket ends that wait at once.
  if (port_ > 0) sock::shutDownConnectionsOn(port_);
  if (thread_.joinable()) thread_.join();
}

HttpServer& HttpServer::start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test HTTP server: cannot bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!server_->is_running()) {
    if (std::chrono::steady_clock::now() > until)
      throw std::runtime_error("test HTTP server: does not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return *this;
}

std::string HttpServer::url(std::string_view pathAndQuery, std::string_view host) const {
  std::string h(host);
  if (h.find(':') != std::string::npos) h = "[" + h + "]";
  return std::string(tls_ ? "https://" : "http://") + h + ":" + std::to_string(port_) +
         std::string(pathAndQuery);
}

std::vector<SeenRequest> HttpServer::requests() const {
  std::lock_guard lock(mu_);
  return seen_;
}

std::size_t HttpServer::connectionCount() const {
  std::lock_guard lock(mu_);
  std::set<int> ports;
  for (const auto& r : seen_) ports.insert(r.remotePort);
  return ports.size();
}

}  // namespace tessaril::test
