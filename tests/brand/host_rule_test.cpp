// The release host rule that brand, the program and the build share: which hosts it takes, and
// that the HTTP client requests every one of them exactly as it is written (a host libcurl
// would read as another address, or rewrite, is refused). Run with each platform's libcurl.
#include <gtest/gtest.h>

#include <string>

#include "app/release_host.hpp"
#include "app/release_settings.hpp"
#include "net/url.hpp"
#include "publish/brand.hpp"
#include "support/matchers.hpp"

namespace tessaril::settings {
namespace {

std::string manifestUrlFor(const std::string& host) {
  ReleaseSettings s;
  s.releaseHost = host;
  s.origin = Origin::Branded;
  return appConfig(s).manifestUrl;
}

TEST(ReleaseHost, EveryAcceptedHostIsRequestedAsWritten) {
  const char* const hosts[] = {
      "mods.example.org",
      "mods.example.org:8443",
      "localhost:65535",
      "xn--bcher-kva.example",
      "a-b.c0.EXAMPLE",
      "0x7f.example",  // a number only where it is not the last label
      "1.2.3.example",
      "123.example",
      "example.0x7g",  // not hexadecimal
      "127.0.0.1:29442",
      "0.0.0.0",
      "192.0.2.7",
      "255.255.255.255:1",
      "[::1]",
      "[::1]:8443",
      "[2001:db8::7]",
      "[2001:DB8::7]",
      "[::ffff:1.2.3.4]",
      "[1::2:3:4:5:6:7]",
  };
  for (const std::string host : hosts) {
    SCOPED_TRACE(host);
    EXPECT_EQ(releaseHostProblem(host), HostProblem::None);
    EXPECT_TRUE(publish::checkReleaseHost(host));
    const std::string url = manifestUrlFor(host);
    EXPECT_EQ(url, "https://" + host + "/releases/manifest.json");
    Result<net::RequestUrl> requested = net::parseRequestUrl(url);
    ASSERT_THAT(requested, test::IsOk());
    EXPECT_EQ(requested->address, url);
  }
}

TEST(ReleaseHost, RefusedHostsLeaveTheProgramWithoutOne) {
  const std::pair<std::string, HostProblem> cases[] = {
      // Numbers that libcurl or the URL standard read as IPv4 addresses, or as none.
      {"0x7f000001", HostProblem::NumericName},
      {"2130706433", HostProblem::NumericName},
      {"12.012.0X1", HostProblem::NumericName},
      {"127.0.0.0x1", HostProblem::NumericName},
      {"0x7f.0.0.1", HostProblem::NumericName},
      {"127.1", HostProblem::NumericName},
      {"012.0.0.1", HostProblem::NumericName},  // octal to libcurl: 10.0.0.1
      {"127.0.0.01", HostProblem::NumericName},
      {"999.999.999.999", HostProblem::NumericName},
      {"1.2.3.4.5", HostProblem::NumericName},
      {"example.123", HostProblem::NumericName},
      {"example.0x", HostProblem::NumericName},
      {"0x7f000001:443", HostProblem::NumericName},
      // IPv6 texts that libcurl would shorten.
      {"[0:0::1]", HostProblem::LongIpv6},
      {"[2001:db8:0:0:0:0:0:7]", HostProblem::LongIpv6},
      {"[2001:0db8::7]", HostProblem::LongIpv6},
      {"[1:0:2:3:4:5:6:7]", HostProblem::LongIpv6},
      {"[::ffff:192.0.2.7]", HostProblem::LongIpv6},
      {"[fe80::1%25eth0]", HostProblem::BadIpv6},
      // What a hand-edited area might hold.
      {"127.0.0.1:29442/x?", HostProblem::Path},
      {"mods.example.org#", HostProblem::Path},
      {"mods.example.org:443x", HostProblem::BadPort},
      {"mods.example.org.", HostProblem::BadLabelLength},
      {"mods%2eexample.org", HostProblem::BadCharacter},
      {"a\x1b[2Jb", HostProblem::BlankOrControl},
      {"", HostProblem::Empty},
  };
  for (const auto& [host, problem] : cases) {
    SCOPED_TRACE(host);
    EXPECT_EQ(releaseHostProblem(host), problem);
    EXPECT_FALSE(publish::checkReleaseHost(host));
    EXPECT_EQ(manifestUrlFor(host), "");
  }
}

}  // namespace
}  // namespace tessaril::settings
