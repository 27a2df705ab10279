// Redirect chains, Referer, and credentials from the URL.
#include <gtest/gtest.h>

#include <atomic>

#include "http_test_util.hpp"
#include "net/http.hpp"
#include "support/http_server.hpp"
#include "support/matchers.hpp"

namespace tessaril::net {
namespace {

using test::fetch;
using test::readBody;
using test::testOptions;
using Tls = test::HttpServer::Tls;

// /hop/<n> answers with a redirect to /hop/<n-1>; /hop/0 with 200 "arrived".
void addHops(test::HttpServer& srv, int status = 302) {
  srv.routes().Get(R"(/hop/(\d+))", [status](const httplib::Request& req, httplib::Response& res) {
    int n = std::stoi(req.matches[1]);
    if (n == 0) {
      res.set_content("arrived", "application/octet-stream");
      return;
    }
    res.status = status;
    res.set_header("Location", "/hop/" + std::to_string(n - 1));
    res.set_content("moving on", "application/octet-stream");
  });
}

TEST(HttpRedirect, NineAreFollowedTheTenthIsRefused) {
  test::HttpServer srv;
  addHops(srv);
  srv.start();
  Client c(testOptions());
  EXPECT_EQ(fetch(c, srv.url("/hop/9")), "arrived");
  EXPECT_EQ(srv.requests().size(), 10u);

  auto r = c.get(srv.url("/hop/10"));
  ASSERT_FALSE(r);
  // The URL named is the location that was not followed.
  EXPECT_EQ(r.error().text(), "Get \"" + srv.url("/hop/0") + "\": stopped after 10 redirects");
  EXPECT_EQ(srv.requests().size(), 20u);
  // Short redirect bodies are drained so the whole chain runs on one connection.
  EXPECT_EQ(srv.connectionCount(), 1u);
}

TEST(HttpRedirect, EveryRedirectStatusIsFollowedAsAGet) {
  for (int status : {301, 302, 303, 307, 308}) {
    test::HttpServer srv;
    addHops(srv, status);
    srv.start();
    EXPECT_EQ(fetch(Client(testOptions()), srv.url("/hop/2")), "arrived") << status;
    for (const auto& seen : srv.requests()) EXPECT_EQ(seen.method, "GET");
  }
}

TEST(HttpRedirect, OtherResponsesAreReturnedAsTheyAre) {
  test::HttpServer srv;
  // A redirect status without Location, and 3xx codes that are not redirects.
  srv.routes().Get("/no-location", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_content("nowhere", "application/octet-stream");
  });
  for (int status : {300, 304}) {
    srv.routes().Get("/s" + std::to_string(status),
                     [status](const httplib::Request&, httplib::Response& res) {
                       res.status = status;
                       res.set_header("Location", "/elsewhere");
                     });
  }
  srv.start();
  Client c(testOptions());
  auto r = c.get(srv.url("/no-location"));
  ASSERT_THAT(r, test::IsOk());
  EXPECT_EQ(r->statusText(), "302 Found");
  EXPECT_EQ(readBody(*r).data, "nowhere");
  for (int status : {300, 304}) {
    auto s = c.get(srv.url("/s" + std::to_string(status)));
    ASSERT_THAT(s, test::IsOk());
    EXPECT_EQ(s->statusCode(), status);
  }
  EXPECT_EQ(srv.requests().size(), 3u);
}

TEST(HttpRedirect, LocationsResolveAgainstTheCurrentUrl) {
  // Each server redirects /a/b/start?x=1 to the location ("SELF" standing for its own
  // host:port) and echoes the target of any other request.
  struct Case {
    std::string location;
    std::string arrivesAt;
  } cases[] = {
      {"next", "/a/b/next"},
      {"../up", "/a/up"},
      {"/root", "/root"},
      {"?y=2", "/a/b/start?y=2"},
      {"//SELF/netpath", "/netpath"},
      {"http://SELF/absolute?q", "/absolute?q"},
      {"/with space", "/with%20space"},
      {"#fragment-only", "/a/b/start?x=1"},
  };
  for (const auto& tc : cases) {
    test::HttpServer s;
    std::atomic<int> starts{0};
    s.routes().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/a/b/start" && req.get_param_value("x") == "1" && starts++ == 0) {
        std::string loc = tc.location;
        if (auto at = loc.find("SELF"); at != std::string::npos)
          loc.replace(at, 4, "127.0.0.1:" + std::to_string(s.port()));
        res.status = 302;
        res.set_header("Location", loc);
        return;
      }
      res.set_content(req.target, "application/octet-stream");
    });
    s.start();
    EXPECT_EQ(fetch(Client(testOptions()), s.url("/a/b/start?x=1")), tc.arrivesAt) << tc.location;
  }
}

TEST(HttpRedirect, OnlyHttpAndHttpsAreFollowed) {
  const std::string cases[][2] = {
      {"file:///etc/passwd", "file"},
      {"ftp://127.0.0.1/x", "ftp"},
      {"gopher://127.0.0.1/x", "gopher"},
      {"FILE:///etc/hostname", "file"},
  };
  for (const auto& [location, scheme] : cases) {
    test::HttpServer srv;
    srv.routes().Get("/go", [loc = location](const httplib::Request&, httplib::Response& res) {
      res.status = 301;
      res.set_header("Location", loc);
    });
    srv.start();
    auto r = Client(testOptions()).get(srv.url("/go"));
    ASSERT_FALSE(r) << location;
    EXPECT_EQ(r.error().text(),
              "Get \"" + location + "\": unsupported protocol scheme \"" + scheme + "\"");
  }
}

TEST(HttpRedirect, RefererCarriesThePreviousUrlWithoutCredentialsOrFragment) {
  test::HttpServer plain;
  test::HttpServer secure(Tls::On);
  plain.routes().Get("/end", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("end", "application/octet-stream");
  });
  secure.routes().Get("/end", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("end", "application/octet-stream");
  });
  plain.start();
  secure.start();
  auto redirectTo = [](test::HttpServer& srv, const std::string& target) {
    srv.routes().Get("/from", [target](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", target);
    });
  };
  struct Case {
    Tls from;
    Tls to;
    bool referer;
  } cases[] = {
      {Tls::Off, Tls::Off, true},
      {Tls::Off, Tls::On, true},
      {Tls::On, Tls::On, true},
      {Tls::On, Tls::Off, false},
  };
  for (const auto& tc : cases) {
    test::HttpServer origin(tc.from);
    test::HttpServer& dest = tc.to == Tls::On ? secure : plain;
    redirectTo(origin, dest.url("/end"));
    origin.start();
    std::size_t before = dest.requests().size();
    std::string start = origin.url("/from?k=v#frag");
    start.insert(start.find("//") + 2, "alice:s3cret@");
    ASSERT_EQ(fetch(Client(testOptions()), start), "end");
    auto seen = dest.requests();
    ASSERT_EQ(seen.size(), before + 1);
    if (tc.referer) {
      EXPECT_EQ(seen.back().header("Referer"), origin.url("/from?k=v"));
    } else {
      EXPECT_FALSE(seen.back().has("Referer"));
    }
    // The first request has no Referer.
    EXPECT_FALSE(origin.requests().at(0).has("Referer"));
  }
}

TEST(HttpRedirect, HttpsToPlainHttpIsRefusedOnlyWhenAsked) {
  // The plain server would answer; with the option, it is never asked. A chain that leaves https
  // on its second hop is refused there, and the scheme's letter case changes nothing.
  test::HttpServer plain;
  plain.routes().Get("/end", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("end", "application/octet-stream");
  });
  plain.start();
  test::HttpServer secure(Tls::On);
  const std::string down = plain.url("/end");
  const std::string downUpper = "HTTP" + down.substr(4);
  secure.routes().Get("/down", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", down);
  });
  secure.routes().Get("/down-upper", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 301;
    res.set_header("Location", downUpper);
  });
  secure.routes().Get("/hop", [](const httplib::Request&, httplib::Response& res) {
    res.status = 307;
    res.set_header("Location", "/down");
  });
  secure.routes().Get("/end", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secure end", "application/octet-stream");
  });
  secure.routes().Get("/stay", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/end");
  });
  secure.start();
  test::HttpServer plainStart;
  plainStart.routes().Get("/up", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", plain.url("/end"));
  });
  plainStart.start();

  struct Case {
    std::string url;
    bool refuse;
    std::string outcome;  // the body, or the error
  } cases[] = {
      {secure.url("/down"), true,
       "ERROR: Get \"" + down + "\": redirect from https to http refused"},
      {secure.url("/down-upper"), true,
       "ERROR: Get \"" + downUpper + "\": redirect from https to http refused"},
      {secure.url("/hop"), true,
       "ERROR: Get \"" + down + "\": redirect from https to http refused"},
      {secure.url("/stay"), true, "secure end"},
      {plainStart.url("/up"), true, "end"},
      {secure.url("/down"), false, "end"},
      {secure.url("/hop"), false, "end"},
  };
  for (const auto& tc : cases) {
    ClientOptions options = testOptions();
    options.refuseHttpsToHttp = tc.refuse;
    const std::size_t before = plain.requests().size();
    const bool reachesPlain = tc.outcome == "end";
    EXPECT_EQ(fetch(Client(options), tc.url), tc.outcome) << tc.url << " refuse=" << tc.refuse;
    EXPECT_EQ(plain.requests().size(), before + (reachesPlain ? 1 : 0)) << tc.url;
  }
}

TEST(HttpRedirect, BasicAuthComesFromEachRequestsOwnUrl) {
  test::HttpServer srv;
  srv.routes().Get("/who", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.get_header_value("Authorization"), "application/octet-stream");
  });
  srv.routes().Get("/relative", [](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "/who");
  });
  srv.start();
  std::string port = std::to_string(srv.port());
  test::HttpServer other;
  other.routes().Get("/to-plain", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "http://127.0.0.1:" + port + "/who");
  });
  other.routes().Get("/to-bob", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", "http://bob:b%3Ab@127.0.0.1:" + port + "/who");
  });
  other.start();
  std::string oport = std::to_string(other.port());
  Client c(testOptions());
  struct Case {
    std::string url;
    std::string authorization;
  } cases[] = {
      // "alice:s@cret:x", percent-decoded before encoding
      {"http://alice:s%40cret:x@127.0.0.1:" + port + "/who", "Basic YWxpY2U6c0BjcmV0Ong="},
      {"http://alice@127.0.0.1:" + port + "/who", "Basic YWxpY2U6"},
      {"http://127.0.0.1:" + port + "/who", ""},
      // A relative redirect keeps the URL's user info, as the resolved URL does.
      {"http://alice:pw@127.0.0.1:" + port + "/relative", "Basic YWxpY2U6cHc="},
      // An absolute one carries only its own.
      {"http://alice:pw@127.0.0.1:" + oport + "/to-plain", ""},
      {"http://alice:pw@127.0.0.1:" + oport + "/to-bob", "Basic Ym9iOmI6Yg=="},
  };
  for (const auto& tc : cases) EXPECT_EQ(fetch(c, tc.url), tc.authorization) << tc.url;
}

}  // namespace
}  // namespace tessaril::net
