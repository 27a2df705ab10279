// The proxy decision from an injected environment.
#include <gtest/gtest.h>

#include <map>

#include "net/proxy.hpp"

namespace tessaril::net {
namespace {

ProxyEnvironment envOf(const std::map<std::string, std::string>& vars) {
  return readProxyEnvironment([&](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  });
}

TEST(ProxyEnvironment, UpperCaseFirstThenLowerCaseEmptyCountsAsUnset) {
  struct Case {
    std::map<std::string, std::string> vars;
    std::string http, https, no;
  } cases[] = {
      {{}, "", "", ""},
      {{{"HTTP_PROXY", "u:1"}, {"http_proxy", "l:1"}}, "u:1", "", ""},
      {{{"http_proxy", "l:1"}}, "l:1", "", ""},
      {{{"HTTP_PROXY", ""}, {"http_proxy", "l:1"}}, "l:1", "", ""},
      {{{"HTTPS_PROXY", "u:2"}, {"https_proxy", "l:2"}}, "", "u:2", ""},
      {{{"https_proxy", "l:2"}}, "", "l:2", ""},
      {{{"NO_PROXY", "a"}, {"no_proxy", "b"}}, "", "", "a"},
      {{{"no_proxy", "b"}}, "", "", "b"},
      // Neither ALL_PROXY nor the other scheme's variable stands in.
      {{{"ALL_PROXY", "x:1"}, {"all_proxy", "x:1"}}, "", "", ""},
  };
  for (const auto& tc : cases) {
    ProxyEnvironment e = envOf(tc.vars);
    EXPECT_EQ(e.httpProxy, tc.http);
    EXPECT_EQ(e.httpsProxy, tc.https);
    EXPECT_EQ(e.noProxy, tc.no);
  }
}

TEST(ProxySettings, ProxyPerSchemeWithHttpAsTheDefaultProxyScheme) {
  ProxySettings s({"proxy.lan:3128", "https://secure-proxy.lan:443", ""});
  EXPECT_EQ(s.proxyFor("http", "mods.example", "80"), "http://proxy.lan:3128");
  EXPECT_EQ(s.proxyFor("https", "mods.example", "443"), "https://secure-proxy.lan:443");
  EXPECT_EQ(s.proxyFor("ftp", "mods.example", "21"), "");
  ProxySettings onlyHttp({"10.0.0.1:8080", "", ""});
  EXPECT_EQ(onlyHttp.proxyFor("http", "mods.example", "80"), "http://10.0.0.1:8080");
  EXPECT_EQ(onlyHttp.proxyFor("https", "mods.example", "443"), "");
}

TEST(ProxySettings, ExemptionsAndTheLocalMachine) {
  struct Case {
    std::string noProxy;
    std::string host;
    std::string port;
    bool proxied;
  } cases[] = {
      // The local machine, whatever NO_PROXY says.
      {"", "localhost", "443", false},
      {"", "LocalHost", "443", false},
      {"", "127.0.0.1", "443", false},
      {"", "127.1.2.3", "443", false},
      {"", "::1", "443", false},
      {"", "::ffff:127.0.0.1", "443", false},
      {"", "128.0.0.1", "443", true},
      {"", "localhost.example", "443", true},
      {"", "mods.example", "443", true},
      // Everything.
      {"*", "mods.example", "443", false},
      {"a.example, *", "10.1.1.1", "443", false},
      // Names: the domain and its subdomains, or only subdomains with a leading dot or "*.".
      {"example.com", "example.com", "443", false},
      {"example.com", "cdn.example.com", "443", false},
      {"example.com", "badexample.com", "443", true},
      {"EXAMPLE.com", "Cdn.Example.COM", "443", false},
      {".example.com", "cdn.example.com", "443", false},
      {".example.com", "example.com", "443", true},
      {"*.example.com", "cdn.example.com", "443", false},
      {"*.example.com", "example.com", "443", true},
      {" other.org ,example.com ", "example.com", "443", false},
      {"other.org", "example.com", "443", true},
      {",,", "example.com", "443", true},
      // With a port: only that port.
      {"example.com:8443", "example.com", "8443", false},
      {"example.com:8443", "example.com", "443", true},
      // Addresses and ranges.
      {"10.1.2.3", "10.1.2.3", "443", false},
      {"10.1.2.3", "10.1.2.4", "443", true},
      {"10.1.2.3:8080", "10.1.2.3", "8080", false},
      {"10.1.2.3:8080", "10.1.2.3", "80", true},
      {"10.0.0.0/8", "10.200.3.4", "443", false},
      {"10.0.0.0/8", "11.0.0.1", "443", true},
      {"192.168.1.0/25", "192.168.1.127", "443", false},
      {"192.168.1.0/25", "192.168.1.128", "443", true},
      {"2001:db8::/32", "2001:db8:1::5", "443", false},
      {"2001:db8::/32", "2001:db9::5", "443", true},
      {"[2001:db8::1]:443", "2001:db8::1", "443", false},
      {"2001:db8::1", "2001:db8::1", "80", false},
      // A range does not match names.
      {"10.0.0.0/8", "ten.example", "443", true},
      // Malformed entries are ignored.
      {"10.0.0.0/99, :80", "10.0.0.1", "80", true},
  };
  for (const auto& tc : cases) {
    ProxySettings s({"", "http://proxy.lan:3128", tc.noProxy});
    bool proxied = !s.proxyFor("https", tc.host, tc.port).empty();
    EXPECT_EQ(proxied, tc.proxied)
        << "NO_PROXY=\"" << tc.noProxy << "\" host " << tc.host << ":" << tc.port;
  }
}

}  // namespace
}  // namespace tessaril::net
