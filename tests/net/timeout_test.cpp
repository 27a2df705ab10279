// The whole-request time-out: before the headers, across redirects, while the body is read, and
// the TLS handshake's own limit (the connection's: timeout_connect_posix_test.cpp).
#include <gtest/gtest.h>

#include <thread>

#include "http_test_util.hpp"
#include "net/http.hpp"
#include "support/gzip.hpp"
#include "support/matchers.hpp"
#include "support/raw_server.hpp"

namespace tessaril::net {
namespace {

using namespace std::chrono_literals;
using test::Body;
using test::readBody;
using test::testOptions;

constexpr const char* kHeadersNote = " (Client.Timeout exceeded while awaiting headers)";
constexpr const char* kBodyNote = " (Client.Timeout or cancellation while reading body)";

TEST(HttpTimeout, NoHeadersInTime) {
  test::RawServer srv([](test::RawConnection& c) {
    c.readRequest();
    c.wait(10s);
  });
  auto r = Client(testOptions(300ms)).get(srv.url("/slow"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "Get \"" + srv.url("/slow") + "\": request timed out after 300ms" + kHeadersNote);
}

TEST(HttpTimeout, OneDeadlineForTheWholeRedirectChain) {
  // Each hop answers well within the time-out on its own (with room for a loaded machine); the
  // chain as a whole would end with "arrived" only after three times the time-out.
  constexpr auto kHop = 400ms;
  test::RawServer srv([kHop](test::RawConnection& c) {
    while (!c.readRequest().empty()) {
      if (c.wait(kHop)) return;
      if (c.target().size() > 8) {
        c.write("HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\narrived");
      } else {
        c.write("HTTP/1.1 302 Found\r\nLocation: " + c.target() + "x\r\nContent-Length: 0\r\n\r\n");
      }
    }
  });
  auto r = Client(testOptions(1s)).get(srv.url("/h"));
  ASSERT_FALSE(r);
  // Which hop the deadline strikes in depends on the machine's speed; not the first one.
  EXPECT_TRUE(r.error().text().starts_with("Get \"" + srv.url("/hx"))) << r.error().text();
  EXPECT_TRUE(r.error().text().ends_with(std::string("request timed out after 1s") + kHeadersNote))
      << r.error().text();
  EXPECT_GE(srv.requests(), 2);
}

TEST(HttpTimeout, BodyStalledOrTooSlow) {
  struct Case {
    const char* what;
    test::RawServer::Handler handler;
  } cases[] = {
      {"stalls after a few bytes",
       [](test::RawConnection& c) {
         c.readRequest();
         c.write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n0123456789");
         c.wait(10s);
       }},
      // A finished gzip member is not the end of the body while the transfer goes on.
      {"stalls after a whole gzip member",
       [](test::RawConnection& c) {
         std::string gz = test::gzip("0123456789");
         c.readRequest();
         c.write("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 100000\r\n\r\n" +
                 gz);
         c.wait(10s);
       }},
      {"keeps trickling past the deadline",
       [](test::RawConnection& c) {
         c.readRequest();
         c.write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n0123456789");
         for (int i = 0; i < 200; ++i)
           if (c.wait(20ms) || !c.write("x")) return;
       }},
  };
  // The headers come at once; the time-out leaves a loaded machine room to read them.
  for (const auto& tc : cases) {
    test::RawServer srv(tc.handler);
    auto r = Client(testOptions(2s)).get(srv.url("/body"));
    ASSERT_THAT(r, test::IsOk());
    EXPECT_EQ(r->statusCode(), 200);
    Body b = readBody(*r);
    EXPECT_TRUE(b.data.starts_with("0123456789")) << tc.what;
    EXPECT_EQ(b.error, std::string("request timed out after 2s") + kBodyNote) << tc.what;
  }
}

TEST(HttpTimeout, DeadlineCountsTheReadersOwnTimeToo) {
  test::RawServer srv([](test::RawConnection& c) {
    c.readRequest();
    c.write("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n0123456789");
    c.wait(10s);
  });
  // The headers must come within the time-out; the reader then sleeps past it before reading
  // the ten bytes that are already there.
  auto r = Client(testOptions(1s)).get(srv.url("/body"));
  ASSERT_THAT(r, test::IsOk());
  std::this_thread::sleep_for(1100ms);
  std::byte buf[64];
  auto n = r->read(buf);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text(), std::string("request timed out after 1s") + kBodyNote);
}

TEST(HttpTimeout, TlsHandshakeHasItsOwnLimit) {
  // Accepts the connection and never answers the client's hello.
  test::RawServer srv([](test::RawConnection& c) { c.waitForPeerClose(10s); });
  ClientOptions o = testOptions(5s);
  o.tlsHandshakeTimeout = 200ms;
  auto r = Client(o).get(srv.url("/", "https"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "Get \"" + srv.url("/", "https") + "\": TLS handshake timed out after 200ms");

  // The whole-request time-out strikes first when it is the shorter.
  auto w = Client(testOptions(150ms)).get(srv.url("/", "https"));
  ASSERT_FALSE(w);
  EXPECT_TRUE(w.error().text().ends_with(kHeadersNote)) << w.error().text();
}

}  // namespace
}  // namespace tessaril::net
