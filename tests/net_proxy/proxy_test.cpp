// The client through a real proxy, with the proxy taken from this process's environment. The
// environment is set before the first request, once for the program: the client reads it once.
//
// Loopback addresses are never proxied, so the servers are addressed by names. The proxy resolves
// kProxiedHost and kDirectHost to 127.0.0.1 (see support/tinyproxy.hpp). This program links the
// same getaddrinfo() shim and resolves only kDirectHost, the host listed in NO_PROXY: so a request
// for kProxiedHost succeeds only through the proxy, and one for kDirectHost reaches the server
// directly, which the proxy's log confirms. No name is ever sent to a real resolver.
// Under Wine, the program's lookups are the host's: the shim is preloaded into Wine, with the name
// given in the test's environment (tests/windows_tests.cmake).
#include <gtest/gtest.h>

#include <memory>

#include "net/http.hpp"
#include "support/env.hpp"
#include "support/http_server.hpp"
#include "support/test_ca.hpp"
#include "support/tinyproxy.hpp"

namespace tessaril::net {
namespace {

using Tls = test::HttpServer::Tls;

constexpr const char* kDirectHost = "direct.tessaril.test";  // listed in NO_PROXY
constexpr const char* kNowhereHost = "nowhere.tessaril.test";  // in NO_PROXY, resolves nowhere

test::Tinyproxy* proxy = nullptr;

class ProxyEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    proxy_ = std::make_unique<test::Tinyproxy>(std::map<std::string, std::string>{
        {test::kProxiedHost, "127.0.0.1"}, {kDirectHost, "127.0.0.1"}});
    proxy = proxy_.get();
    test::setEnv("TESSARIL_FAKE_HOSTS", std::string(kDirectHost) + "=127.0.0.1");
    // One upper-case and one lower-case variable: both forms are read. The other forms are
    // removed first: on Windows a variable's name has no case, so they are the same variables.
    test::setEnv("HTTP_PROXY", std::nullopt);
    test::setEnv("https_proxy", std::nullopt);
    test::setEnv("no_proxy", std::nullopt);
    test::setEnv("HTTPS_PROXY", proxy->url());
    test::setEnv("http_proxy", proxy->url());
    test::setEnv("NO_PROXY", std::string("example.invalid, ") + kDirectHost + "," + kNowhereHost);
  }
  void TearDown() override {
    proxy = nullptr;
    proxy_.reset();
  }

 private:
  std::unique_ptr<test::Tinyproxy> proxy_;
};

const auto* registered = ::testing::AddGlobalTestEnvironment(new ProxyEnvironment);

ClientOptions options() {
  ClientOptions o;
  o.timeout = std::chrono::seconds(5);
  o.extraRootPem = test::TestCa::shared().rootPem();
  return o;
}

std::string readAll(Response& r) {
  std::string out;
  std::vector<std::byte> buf(32 * 1024);
  for (;;) {
    auto n = r.read(buf);
    if (!n) return "BODY ERROR: " + n.error().text();
    if (*n == 0) return out;
    out.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
}

std::string fetch(const std::string& url) {
  auto r = Client(options()).get(url);
  if (!r) return "ERROR: " + r.error().text();
  return readAll(*r);
}

void serveEcho(test::HttpServer& srv) {
  srv.routes().Get("/file", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content("via " + req.get_header_value("Host"), "application/octet-stream");
  });
  srv.start();
}

TEST(HttpProxy, HttpsGoesThroughConnect) {
  test::HttpServer srv(Tls::On);
  serveEcho(srv);
  std::string host = std::string(test::kProxiedHost) + ":" + std::to_string(srv.port());
  EXPECT_EQ(fetch(srv.url("/file", test::kProxiedHost)), "via " + host);
  EXPECT_NE(proxy->log().find("CONNECT " + host + " HTTP/1.1"), std::string::npos) << proxy->log();
  // The tunnel carries TLS to the server itself: the proxy sees no request line for the file.
  EXPECT_EQ(proxy->log().find("GET https://"), std::string::npos);
}

TEST(HttpProxy, PlainHttpGoesThroughTheProxyFromTheLowerCaseVariable) {
  test::HttpServer srv;
  serveEcho(srv);
  std::string host = std::string(test::kProxiedHost) + ":" + std::to_string(srv.port());
  EXPECT_EQ(fetch(srv.url("/file", test::kProxiedHost)), "via " + host);
  EXPECT_NE(proxy->log().find("GET http://" + host + "/file HTTP/1.1"), std::string::npos)
      << proxy->log();
}

TEST(HttpProxy, LocalMachineAndNoProxyHostsAreReachedDirectly) {
  test::HttpServer srv(Tls::On,
                       test::TestCa::shared().issue({"127.0.0.1", "localhost", kDirectHost}));
  serveEcho(srv);
  int before = proxy->requestCount();
  for (const char* host : {"127.0.0.1", "localhost"})
    EXPECT_EQ(fetch(srv.url("/file", host)),
              "via " + std::string(host) + ":" + std::to_string(srv.port()));
  std::string direct = std::string(kDirectHost) + ":" + std::to_string(srv.port());
  EXPECT_EQ(fetch(srv.url("/file", kDirectHost)), "via " + direct);
  EXPECT_EQ(proxy->requestCount(), before);
  EXPECT_EQ(proxy->log().find(kDirectHost), std::string::npos);
}

TEST(HttpProxy, EnvironmentIsReadOnceAtTheFirstRequest) {
  test::HttpServer srv(Tls::On);
  serveEcho(srv);
  std::string url = srv.url("/file", test::kProxiedHost);
  ASSERT_EQ(fetch(url),
            "via " + std::string(test::kProxiedHost) + ":" + std::to_string(srv.port()));
  test::ScopedEnv unset("HTTPS_PROXY", std::nullopt);
  int before = proxy->requestCount();
  // Still through the proxy (this program cannot resolve the name itself), on a new connection
  // to a second server.
  test::HttpServer other(Tls::On);
  serveEcho(other);
  EXPECT_EQ(fetch(other.url("/file", test::kProxiedHost)),
            "via " + std::string(test::kProxiedHost) + ":" + std::to_string(other.port()));
  EXPECT_EQ(proxy->requestCount(), before + 1);
}

// Here because this program's lookups of such a name fail at once, never asking a resolver.
TEST(HttpProxy, ALookupThatFailedLeavesTheClientFitForTheNextRequests) {
  test::HttpServer srv(Tls::On,
                       test::TestCa::shared().issue({"127.0.0.1", "localhost", kDirectHost}));
  serveEcho(srv);
  for (int round = 0; round < 3; ++round) {
    std::string failed = fetch(srv.url("/file", kNowhereHost));
    EXPECT_NE(failed.find("Could not resolve host: nowhere.tessaril.test"), std::string::npos)
        << failed;
    EXPECT_EQ(fetch(srv.url("/file", kDirectHost)),
              "via " + std::string(kDirectHost) + ":" + std::to_string(srv.port()));
  }
}

}  // namespace
}  // namespace tessaril::net
