// The HTTP client against real servers on 127.0.0.1: requests and responses, bodies, TLS,
// connection reuse.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "http_test_util.hpp"
#include "net/http.hpp"
#include "support/files.hpp"
#include "support/gzip.hpp"
#include "support/http_server.hpp"
#include "support/matchers.hpp"
#include "support/nghttpd.hpp"
#include "support/raw_server.hpp"
#include "support/socket.hpp"
#include "support/test_ca.hpp"

namespace tessaril::net {
namespace {

using namespace std::chrono_literals;
using test::Body;
using test::fetch;
using test::readBody;
using test::testOptions;
using Tls = test::HttpServer::Tls;

std::string pseudoRandom(std::size_t n, unsigned seed = 1) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

void serve(test::HttpServer& srv, const std::string& path, std::string body,
           const std::string& type = "application/octet-stream") {
  srv.routes().Get(path,
                   [body = std::move(body), type](const httplib::Request&, httplib::Response& res) {
                     res.set_content(body, type);
                   });
}

TEST(HttpClient, PlainAndTlsGetReturnStatusAndBody) {
  for (Tls tls : {Tls::Off, Tls::On}) {
    test::HttpServer srv(tls);
    serve(srv, "/hello", "hello, world");
    srv.start();
    auto r = Client(testOptions()).get(srv.url("/hello"));
    ASSERT_THAT(r, test::IsOk());
    EXPECT_EQ(r->statusCode(), 200);
    EXPECT_EQ(r->statusText(), "200 OK");
    EXPECT_EQ(r->protocol(), "HTTP/1.1");
    EXPECT_EQ(r->header("content-type"), "application/octet-stream");
    Body b = readBody(*r);
    EXPECT_EQ(b.error, "");
    EXPECT_EQ(b.data, "hello, world");
    // The end stays the end.
    std::byte one[1];
    auto again = r->read(one);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, 0u);
  }
}

TEST(HttpClient, SendsOnlyHostUserAgentAndAcceptEncoding) {
  for (Tls tls : {Tls::Off, Tls::On}) {
    test::HttpServer srv(tls);
    serve(srv, "/h", "x");
    srv.start();
    ASSERT_EQ(fetch(Client(testOptions()), srv.url("/h?q=1")), "x");
    auto seen = srv.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].path, "/h");
    std::vector<std::string> names;
    // cpp-httplib adds the peer's address as pseudo-headers.
    for (const auto& [k, v] : seen[0].headers)
      if (k != "REMOTE_ADDR" && k != "REMOTE_PORT" && k != "LOCAL_ADDR" && k != "LOCAL_PORT")
        names.push_back(k);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Accept-Encoding", "Host", "User-Agent"}));
    EXPECT_EQ(seen[0].header("Host"), "127.0.0.1:" + std::to_string(srv.port()));
    EXPECT_EQ(seen[0].header("User-Agent"), "Tessaril-http-client/1.1");
    EXPECT_EQ(seen[0].header("Accept-Encoding"), "gzip");
  }
}

TEST(HttpClient, GzipBodiesAreDecoded) {
  // Large enough to pass through many blocks and pauses of the transfer.
  std::string content;
  for (int i = 0; content.size() < 600 * 1024; ++i) content += "line " + std::to_string(i) + "\n";
  test::HttpServer srv;
  srv.routes().Get("/z", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(test::gzip(content), "application/octet-stream");
  });
  srv.routes().Get("/empty", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(test::gzip(""), "application/octet-stream");
  });
  srv.start();
  Client c(testOptions());
  EXPECT_EQ(fetch(c, srv.url("/z")), content);
  EXPECT_EQ(fetch(c, srv.url("/empty")), "");
}

TEST(HttpClient, ReadsInBlocksNoLargerThanTheBuffer) {
  const std::string content = pseudoRandom(1024 * 1024 + 7);
  test::HttpServer srv(Tls::On);
  serve(srv, "/big", content);
  srv.start();
  Client c(testOptions());
  for (std::size_t size :
       {std::size_t{1}, std::size_t{7}, std::size_t{32 * 1024}, std::size_t{1024 * 1024}}) {
    auto r = c.get(srv.url("/big"));
    ASSERT_THAT(r, test::IsOk());
    Body b = readBody(*r, size);
    EXPECT_EQ(b.error, "");
    EXPECT_TRUE(b.data == content) << "buffer " << size;
    for (std::size_t n : b.blocks) ASSERT_LE(n, size);
    if (size == 1) continue;
  }
}

TEST(HttpClient, StatusTextIsTheServersReasonPhraseOverHttp1) {
  struct Case {
    std::string response;
    int code;
    std::string text;
  } cases[] = {
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", 404, "404 Not Found"},
      {"HTTP/1.1 404 Nope, not here\r\nContent-Length: 0\r\n\r\n", 404, "404 Nope, not here"},
      {"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n", 503,
       "503 Service Unavailable"},
      {"HTTP/1.0 200 Fine\r\nContent-Length: 0\r\n\r\n", 200, "200 Fine"},
      // Interim responses are skipped.
      {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n"
       "HTTP/1.1 204 No Content\r\n\r\n",
       204, "204 No Content"},
  };
  for (const auto& tc : cases) {
    test::RawServer srv([&](test::RawConnection& c) {
      c.readRequest();
      c.write(tc.response);
    });
    auto r = Client(testOptions()).get(srv.url("/s"));
    ASSERT_THAT(r, test::IsOk());
    EXPECT_EQ(r->statusCode(), tc.code);
    EXPECT_EQ(r->statusText(), tc.text);
    EXPECT_EQ(readBody(*r).error, "");
  }
}

TEST(HttpClient, Http2WhenTheServerOffersItWithStandardReasonPhrases) {
  test::TempDir docs;
  const std::string content = pseudoRandom(3 * 1024 * 1024 + 11, 7);
  docs.write("mods/big.jar", content);
  docs.write("small.txt", "small");
  test::Nghttpd srv(docs.path());
  Client c(testOptions());

  auto r = c.get(srv.url("/mods/big.jar"));
  ASSERT_THAT(r, test::IsOk());
  EXPECT_EQ(r->protocol(), "HTTP/2");
  EXPECT_EQ(r->statusText(), "200 OK");
  Body b = readBody(*r);
  EXPECT_EQ(b.error, "");
  EXPECT_TRUE(b.data == content);

  auto missing = c.get(srv.url("/absent"));
  ASSERT_THAT(missing, test::IsOk());
  EXPECT_EQ(missing->statusCode(), 404);
  EXPECT_EQ(missing->statusText(), "404 Not Found");

  // Stopping early resets the stream; the connection serves the next request.
  auto partial = c.get(srv.url("/mods/big.jar"));
  ASSERT_TRUE(partial);
  std::vector<std::byte> buf(1000);
  ASSERT_TRUE(partial->read(buf));
  partial->close();
  EXPECT_EQ(fetch(c, srv.url("/small.txt")), "small");

  // The server saw HTTP/2 requests with our headers, the User-Agent naming the protocol.
  std::string log = srv.log();
  EXPECT_NE(log.find("user-agent: Tessaril-http-client/2.0"), std::string::npos) << log;
  EXPECT_EQ(log.find("user-agent: Tessaril-http-client/1.1"), std::string::npos);
  EXPECT_NE(log.find("accept-encoding: gzip"), std::string::npos);
  EXPECT_EQ(log.find("accept: "), std::string::npos);
}

TEST(HttpClient, BodyCutShortIsUnexpectedEof) {
  const std::string cases[] = {
      "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n",
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n5\r\nde",
  };
  for (const auto& response : cases) {
    test::RawServer srv([&](test::RawConnection& c) {
      c.readRequest();
      c.write(response);
    });
    auto r = Client(testOptions()).get(srv.url("/cut"));
    ASSERT_THAT(r, test::IsOk());
    Body b = readBody(*r);
    EXPECT_EQ(b.error, "unexpected EOF") << response;
    EXPECT_TRUE(b.data.starts_with("abc")) << b.data;
    // The error stays.
    std::byte one[1];
    auto again = r->read(one);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "unexpected EOF");
  }
}

TEST(HttpClient, ReusesKeptAliveConnectionsAcrossCalls) {
  for (Tls tls : {Tls::Off, Tls::On}) {
    test::HttpServer srv(tls);
    serve(srv, "/a", "first");
    serve(srv, "/b", "second");
    srv.start();
    // Two clients, as two operations would make them: the pool is the process's.
    EXPECT_EQ(fetch(Client(testOptions()), srv.url("/a")), "first");
    EXPECT_EQ(fetch(Client(testOptions()), srv.url("/b")), "second");
    EXPECT_EQ(srv.requests().size(), 2u);
    EXPECT_EQ(srv.connectionCount(), 1u);
  }
}

TEST(HttpClient, ABodyClosedEarlyDoesNotSpoilTheNextRequest) {
  test::HttpServer srv;
  serve(srv, "/big", pseudoRandom(2 * 1024 * 1024));
  serve(srv, "/small", "ok");
  srv.start();
  Client c(testOptions());
  {
    auto r = c.get(srv.url("/big"));
    ASSERT_TRUE(r);
    std::vector<std::byte> buf(32 * 1024);
    ASSERT_TRUE(r->read(buf));
    r->close();
    r->close();  // idempotent
    auto after = r->read(buf);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().text(), "read on closed response body");
  }
  {
    auto r = c.get(srv.url("/big"));
    ASSERT_TRUE(r);
    // Dropped without close: the destructor ends the transfer.
  }
  EXPECT_EQ(fetch(c, srv.url("/small")), "ok");
}

TEST(HttpClient, ConcurrentCallsFromSeveralThreads) {
  test::HttpServer srv(Tls::On);
  const std::string content = pseudoRandom(200 * 1024, 3);
  serve(srv, "/f", content);
  srv.start();
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      Client c(testOptions());
      for (int i = 0; i < 5; ++i)
        if (fetch(c, srv.url("/f")) == content) ++good;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(good.load(), 20);
  // Connections are reused, never more than one per thread at a time.
  EXPECT_LE(srv.connectionCount(), 4u);
}

TEST(HttpClient, UntrustedCertificatesAreRefused) {
  const std::string kNoAltNameCause =
      "TLS: the server's certificate names no host in a subjectAltName (a host named only in "
      "its subject's common name is not accepted)";
  test::TestCa otherCa("Some Other Root");
  struct Case {
    const char* what;
    test::CertKey cert;
    std::string host;
    std::string expect;
  } cases[] = {
      {"unknown root", otherCa.server(), "127.0.0.1", "certificate"},
      {"other name", test::TestCa::shared().issue({"elsewhere.test"}), "127.0.0.1",
       "no alternative certificate subject name matches target host name '127.0.0.1'"},
      {"other name by name", test::TestCa::shared().issue({"elsewhere.test"}), "localhost",
       "target host name 'localhost'"},
      // The host in the subject's common name only: the name must be in a subjectAltName.
      {"common name only", test::TestCa::shared().issueCommonNameOnly("localhost"), "localhost",
       kNoAltNameCause},
      {"common name only, address", test::TestCa::shared().issueCommonNameOnly("127.0.0.1"),
       "127.0.0.1", kNoAltNameCause},
  };
  for (const auto& tc : cases) {
    test::HttpServer srv(Tls::On, tc.cert);
    serve(srv, "/", "secret");
    srv.start();
    std::string url = srv.url("/", tc.host);
    auto r = Client(testOptions()).get(url);
    ASSERT_FALSE(r) << tc.what;
    EXPECT_TRUE(r.error().text().starts_with("Get \"" + url + "\": ")) << r.error().text();
    EXPECT_NE(r.error().text().find(tc.expect), std::string::npos)
        << tc.what << ": " << r.error().text();
    EXPECT_TRUE(srv.requests().empty());
  }
  // Without the extra root, the test CA is not trusted either.
  test::HttpServer srv(Tls::On);
  serve(srv, "/", "secret");
  srv.start();
  ClientOptions plain;
  plain.timeout = 5s;
  EXPECT_FALSE(Client(plain).get(srv.url("/")));
}

TEST(HttpClient, HeadersTooLargeAreNamedSo) {
  auto lines = [](int count, std::size_t size) {
    std::string s;
    for (int i = 0; i < count; ++i)
      s += "X-Big-" + std::to_string(i) + ": " + std::string(size, 'v') + "\r\n";
    return s;
  };
  struct Case {
    const char* what;
    std::string headers;
    std::string cause;  // "" when the response must arrive
  } cases[] = {
      {"a long line within the limit", lines(1, 90 * 1024), ""},
      {"one line of 100 KiB", lines(1, 100 * 1024),
       "response header too large: a header line of 100 KiB or more"},
      // libcurl's own cause, which says so already.
      {"many lines, 400 KiB in all", lines(40, 10 * 1024), "Too large response headers"},
  };
  for (const Case& tc : cases) {
    test::RawServer srv([&](test::RawConnection& c) {
      c.readRequest();
      c.write("HTTP/1.1 200 OK\r\n" + tc.headers + "Content-Length: 2\r\n\r\nok");
      c.waitForPeerClose(5s);
    });
    const std::string url = srv.url("/h");
    auto r = Client(testOptions()).get(url);
    if (tc.cause.empty()) {
      ASSERT_THAT(r, test::IsOk()) << tc.what;
      EXPECT_EQ(r->header("X-Big-0").size(), 90u * 1024);
      continue;
    }
    ASSERT_FALSE(r) << tc.what;
    EXPECT_TRUE(r.error().text().starts_with("Get \"" + url + "\": " + tc.cause))
        << tc.what << ": " << r.error().text();
  }
}

TEST(HttpClient, ConnectionRefusedNamesTheUrl) {
  const test::ClosedPort closed;
  std::string url = closed.url("/x");
  auto r = Client(testOptions()).get(url);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("Get \"" + url + "\": ")) << r.error().text();
}

TEST(HttpClient, BadExtraRootIsAnError) {
  ClientOptions o = testOptions();
  o.extraRootPem = "not a certificate";
  auto r = Client(o).get("https://127.0.0.1:1/");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "Get \"https://127.0.0.1:1/\": extra root certificate: no PEM certificate found");
}

}  // namespace
}  // namespace tessaril::net
