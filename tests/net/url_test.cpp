// Which URLs the client accepts, how errors show them, and how a Location resolves.
#include "net/url.hpp"

#include <gtest/gtest.h>

#include "http_test_util.hpp"
#include "net/http.hpp"
#include "support/matchers.hpp"
#include "support/socket.hpp"

namespace tessaril::net {
namespace {

using test::testOptions;

TEST(HttpUrl, PasswordsAreMasked) {
  const std::string cases[][2] = {
      {"https://user:pass@h/x", "https://user:***@h/x"},
      {"https://user:p@ss@h:8443/x?a@b", "https://user:***@h:8443/x?a@b"},
      {"https://user:@h/", "https://user:***@h/"},
      {"https://user@h/", "https://user@h/"},
      {"https://h/a:b@c", "https://h/a:b@c"},
      {"no url at all", "no url at all"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(maskPassword(in), out);
}

TEST(HttpUrl, RefusedUrlsAndTheirErrors) {
  const std::string cases[][2] = {
      {"ftp://h/x", "Get \"ftp://h/x\": unsupported protocol scheme \"ftp\""},
      {"FTP://h/x", "Get \"FTP://h/x\": unsupported protocol scheme \"ftp\""},
      {"file:///etc/passwd", "Get \"file:///etc/passwd\": unsupported protocol scheme \"file\""},
      {"h/x", "Get \"h/x\": unsupported protocol scheme \"\""},
      {"", "Get \"\": unsupported protocol scheme \"\""},
      {"//h/x", "Get \"//h/x\": unsupported protocol scheme \"\""},
      {"http:///x", "Get \"http:///x\": no Host in request URL"},
      {"https:h/x", "Get \"https:h/x\": no Host in request URL"},
      {":x", "parse \":x\": missing protocol scheme"},
      {"http://h/\n", "parse \"http://h/\n\": invalid control character in URL"},
      {"ftp://u:pw@h/x", "Get \"ftp://u:***@h/x\": unsupported protocol scheme \"ftp\""},
  };
  for (const auto& [url, error] : cases) {
    auto r = Client(testOptions()).get(url);
    ASSERT_FALSE(r) << url;
    EXPECT_EQ(r.error().text(), error);
  }
  // Malformed authorities: the cause is curl's, the form and the masking ours.
  for (std::string url : {"http://[::1/x", "http://h:99999/", "https://u:secret@a b/"}) {
    auto r = Client(testOptions()).get(url);
    ASSERT_FALSE(r) << url;
    EXPECT_TRUE(r.error().text().starts_with("parse \"" + maskPassword(url) + "\": "))
        << r.error().text();
    EXPECT_EQ(r.error().text().find("secret"), std::string::npos);
  }
}

TEST(HttpUrl, PasswordIsMaskedInNetworkErrors) {
  const test::ClosedPort closed;
  std::string url = closed.url("/x", "http", "alice:hunter2@");
  auto r = Client(testOptions()).get(url);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text().starts_with("Get \"http://alice:***@127.0.0.1:"))
      << r.error().text();
  EXPECT_EQ(r.error().text().find("hunter2"), std::string::npos);
}

TEST(HttpUrl, ParsedParts) {
  auto u = parseRequestUrl("HTTPS://bob:p%3Aw@[::1]:8443/a/b?c=d#e");
  ASSERT_THAT(u, test::IsOk());
  EXPECT_EQ(u->scheme, "https");
  EXPECT_EQ(u->host, "::1");
  EXPECT_EQ(u->port, "8443");
  EXPECT_TRUE(u->hasUserInfo);
  EXPECT_EQ(u->user, "bob");
  EXPECT_EQ(u->password, "p:w");
  EXPECT_EQ(u->address, "https://[::1]:8443/a/b?c=d#e");
  EXPECT_EQ(u->referer, "https://[::1]:8443/a/b?c=d");
  auto d = parseRequestUrl("http://example.test/");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->port, "80");
  EXPECT_FALSE(d->hasUserInfo);
}

}  // namespace
}  // namespace tessaril::net
