// The rules of the system's proxy settings, the same on every platform: the forms of a fixed
// proxy and of its exceptions as Windows writes them, an automatic configuration's answer, and
// what the client does when the automatic configuration fails, stalls or answers nonsense (a
// stand-in plays the system).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "net/system_proxy.hpp"
#include "support/matchers.hpp"

namespace tessaril::net {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

TEST(SystemProxySetting, FormsOfProxyServer) {
  struct Case {
    std::string proxyServer;
    std::vector<std::string> http, https;
  } cases[] = {
      // One proxy for every scheme; WinHTTP's port 80 when none is given.
      {"proxy.lan:3128", {"http://proxy.lan:3128"}, {"http://proxy.lan:3128"}},
      {"proxy.lan", {"http://proxy.lan:80"}, {"http://proxy.lan:80"}},
      {"  Proxy.LAN:3128  ", {"http://proxy.lan:3128"}, {"http://proxy.lan:3128"}},
      {"10.0.0.1:8080", {"http://10.0.0.1:8080"}, {"http://10.0.0.1:8080"}},
      {"[2001:db8::1]:8080", {"http://[2001:db8::1]:8080"}, {"http://[2001:db8::1]:8080"}},
      // The documented "<scheme>://" in front of the server, and a trailing slash.
      {"http://proxy.lan:3128", {"http://proxy.lan:3128"}, {"http://proxy.lan:3128"}},
      {"http://proxy.lan:3128/", {"http://proxy.lan:3128"}, {"http://proxy.lan:3128"}},
      // Per scheme, separated by ';' or blanks; a scheme without an entry goes direct.
      {"https=secure.lan:8443;http=plain.lan:3128",
       {"http://plain.lan:3128"},
       {"http://secure.lan:8443"}},
      {"HTTP=plain.lan:3128 HTTPS=secure.lan:8443",
       {"http://plain.lan:3128"},
       {"http://secure.lan:8443"}},
      {"http=plain.lan:3128", {"http://plain.lan:3128"}, {""}},
      {"https=secure.lan:8443", {""}, {"http://secure.lan:8443"}},
      // A scheme's own entries before those for every scheme; several are tried in order.
      {"all.lan:1;https=secure.lan:2", {"http://all.lan:1"}, {"http://secure.lan:2"}},
      {"https=a.lan:1;https=b.lan:2", {""}, {"http://a.lan:1", "http://b.lan:2"}},
      // Schemes this client never requests.
      {"ftp=files.lan:21;socks=socks.lan:1080", {""}, {""}},
      {"ftp=files.lan:21;socks=socks.lan:1080;http=plain.lan:3128",
       {"http://plain.lan:3128"},
       {""}},
      // Nothing said.
      {";;", {""}, {""}},
      {" ; ", {""}, {""}},
      // Unusable entries beside a usable one are left out.
      {"bad.lan:99999;good.lan:3128", {"http://good.lan:3128"}, {"http://good.lan:3128"}},
      {"http=bad.lan:0;https=good.lan:3128", {}, {"http://good.lan:3128"}},
  };
  for (const auto& c : cases) {
    FixedProxy fixed(c.proxyServer, "");
    auto http = fixed.proxiesFor("http", "mods.example.org", "80");
    auto https = fixed.proxiesFor("https", "mods.example.org", "443");
    if (c.http.empty()) {
      EXPECT_FALSE(http) << c.proxyServer;
    } else {
      ASSERT_THAT(http, test::IsOk()) << c.proxyServer;
      EXPECT_EQ(*http, c.http) << c.proxyServer;
    }
    ASSERT_THAT(https, test::IsOk()) << c.proxyServer;
    EXPECT_EQ(*https, c.https) << c.proxyServer;
  }
}

TEST(SystemProxySetting, AnUnusableProxyForTheSchemeIsAnErrorThatNamesIt) {
  struct Case {
    std::string proxyServer;
    std::string error;  // for an https request
  } cases[] = {
      {"https=", "\"https=\": no host"},
      {"=proxy.lan:3128", "\"=proxy.lan:3128\": no scheme before \"=\""},
      {"proxy.lan:0", "\"proxy.lan:0\": a port outside 1-65535"},
      {"proxy.lan:65536", "\"proxy.lan:65536\": a port outside 1-65535"},
      {"proxy.lan:99999999", "\"proxy.lan:99999999\": a port outside 1-65535"},
      {"proxy.lan:", "\"proxy.lan:\": a port outside 1-65535"},
      {"proxy.lan:80x", "\"proxy.lan:80x\": a port outside 1-65535"},
      {"https://proxy.lan:443",
       "\"https://proxy.lan:443\": a proxy of scheme \"https\" (only http proxies are taken from "
       "it)"},
      {"socks://proxy.lan:1080",
       "\"socks://proxy.lan:1080\": a proxy of scheme \"socks\" (only http proxies are taken "
       "from it)"},
      {"http://proxy.lan:3128/proxy.pac",
       "\"http://proxy.lan:3128/proxy.pac\": a path (a proxy is a host and a port)"},
      {"proxy.lan:3128/x", "\"proxy.lan:3128/x\": a path (a proxy is a host and a port)"},
      {"user:secret@proxy.lan:3128",
       "\"user:secret@proxy.lan:3128\": user info (no credentials are taken from it)"},
      {"2001:db8::1", "\"2001:db8::1\": not a host name or address"},
      {"[2001:db8::zz]:80", "\"[2001:db8::zz]:80\": not a host name or address"},
      {"https=a.lan:0;https=b.lan:70000",
       "\"https=a.lan:0\": a port outside 1-65535; \"https=b.lan:70000\": a port outside 1-65535"},
  };
  for (const auto& c : cases) {
    auto r = FixedProxy(c.proxyServer, "").proxiesFor("https", "mods.example.org", "443");
    ASSERT_FALSE(r) << c.proxyServer;
    EXPECT_EQ(
        r.error().text(),
        "the system's proxy setting names no proxy usable for https requests (" + c.error + ")");
  }
}

TEST(SystemProxySetting, BypassList) {
  struct Case {
    std::string bypass;
    std::string scheme, host, port;
    bool bypassed;
  } cases[] = {
      // <local>: names without a dot, never an address.
      {"<local>", "https", "intranet", "443", true},
      {"<LOCAL>", "https", "Intranet", "443", true},
      {"<local>", "https", "intranet.corp", "443", false},
      {"<local>", "https", "10.1.2.3", "443", false},
      {"<local>", "https", "fe80::1", "443", false},
      // Wildcards anywhere; a bare name is that name alone.
      {"*.example.org", "https", "cdn.example.org", "443", true},
      {"*.example.org", "https", "a.b.example.org", "443", true},
      {"*.example.org", "https", "example.org", "443", false},
      {"example.org", "https", "example.org", "443", true},
      {"example.org", "https", "www.example.org", "443", false},
      {"EXAMPLE.org", "https", "Example.ORG", "443", true},
      {"10.*", "https", "10.1.2.3", "443", true},
      {"10.*", "https", "110.1.2.3", "443", false},
      {"*mods*", "https", "cdn-mods.example.net", "443", true},
      {"a*b*c", "https", "axxbyyc", "443", true},
      {"a*b*c", "https", "axxbyy", "443", false},
      {"192.168.1.0/24", "https", "192.168.1.7", "443", false},
      {"[2001:db8::1]", "https", "2001:db8::1", "443", true},
      // Separated by ';', ',' or blanks.
      {"a.org;b.org, c.org d.org\te.org", "https", "d.org", "443", true},
      {"a.org;b.org, c.org d.org\te.org", "https", "e.org", "443", true},
      {"a.org;b.org, c.org d.org\te.org", "https", "f.org", "443", false},
      {";;, ,", "https", "a.org", "443", false},
      {"", "https", "a.org", "443", false},
      // A scheme in front, a port behind.
      {"https://secure.org", "https", "secure.org", "443", true},
      {"https://secure.org", "http", "secure.org", "80", false},
      {"example.org:8443", "https", "example.org", "8443", true},
      {"example.org:8443", "https", "example.org", "443", false},
      {"example.org:*", "https", "example.org", "443", true},
      // The local machine is never proxied anyway: "<-loopback>" is read and changes nothing.
      {"<-loopback>", "https", "a.org", "443", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(BypassList(c.bypass).matches(c.scheme, c.host, c.port), c.bypassed)
        << "\"" << c.bypass << "\" " << c.scheme << "://" << c.host << ":" << c.port;
}

TEST(SystemProxySetting, TheBypassListSendsAListedHostDirect) {
  FixedProxy fixed("proxy.lan:3128", "*.intranet.lan;<local>");
  EXPECT_EQ(*fixed.proxiesFor("https", "mods.intranet.lan", "443"), std::vector<std::string>{""});
  EXPECT_EQ(*fixed.proxiesFor("https", "fileserver", "443"), std::vector<std::string>{""});
  EXPECT_EQ(*fixed.proxiesFor("https", "mods.example.org", "443"),
            std::vector<std::string>{"http://proxy.lan:3128"});
  // Even where the setting is unusable: the listed host does not need it.
  EXPECT_TRUE(
      FixedProxy("proxy.lan:0", "*.intranet.lan").proxiesFor("https", "a.intranet.lan", "443"));
}

TEST(AutoProxyAnswer, RoutesInOrder) {
  struct Case {
    std::string answer;
    std::vector<std::string> routes;
  } cases[] = {
      {"PROXY proxy.lan:3128; DIRECT", {"http://proxy.lan:3128", ""}},
      {"PROXY a.lan:1; PROXY b.lan:2", {"http://a.lan:1", "http://b.lan:2"}},
      {"proxy a.lan:1;direct", {"http://a.lan:1", ""}},
      {"HTTP a.lan:8080", {"http://a.lan:8080"}},
      {"DIRECT", {""}},
      {"  DIRECT ;  ", {""}},
      // The system's list form.
      {"a.lan:1;b.lan:2", {"http://a.lan:1", "http://b.lan:2"}},
      {"a.lan:1 b.lan:2", {"http://a.lan:1", "http://b.lan:2"}},
      {"a.lan:1; DIRECT", {"http://a.lan:1", ""}},
      // Proxies this client does not use are left out, the rest kept.
      {"SOCKS socks.lan:1080; DIRECT", {""}},
      {"SOCKS5 socks.lan:1080; PROXY p.lan:3128", {"http://p.lan:3128"}},
      {"HTTPS secure.lan:443; PROXY p.lan:3128", {"http://p.lan:3128"}},
      {"PROXY bad.lan:99999; DIRECT", {""}},
      // Garbage: nothing usable.
      {"", {}},
      {";;", {}},
      {"PROXY", {}},
      {"PROXY a.lan:1 b.lan:2", {}},
      {"DIRECT please", {}},
      {"PROXY http://a.lan:1/path", {}},
      {"<html>not a proxy</html>", {}},
      // What a script that returns nothing may come out as: no port, no proxy.
      {"undefined", {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(routesFromAutoProxyAnswer(c.answer), c.routes) << "\"" << c.answer << "\"";
}

// The system, played: settings given, the automatic configuration answered by a function, the
// calls counted. A lookup told to hang waits until the stand-in is released.
class StandInSystem : public SystemProxySource {
 public:
  explicit StandInSystem(SystemProxySettings s) : settings_(std::move(s)) {}

  std::function<AutoProxyAnswer(const std::string&)> answer = [](const std::string&) {
    return AutoProxyAnswer{"DIRECT", "", false};
  };
  bool hang = false;
  std::atomic<int> settingsRead{0};
  std::atomic<int> asked{0};
  std::vector<std::string> askedFor;  // under mu_

  SystemProxySettings settings() override {
    ++settingsRead;
    return settings_;
  }
  AutoProxyAnswer autoProxyFor(const std::string& url, const SystemProxySettings&) override {
    ++asked;
    std::unique_lock<std::mutex> lock(mu_);
    askedFor.push_back(url);
    if (hang) cv_.wait(lock, [&] { return released_; });
    return answer(url);
  }
  void release() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  SystemProxySettings settings_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

RequestUrl urlOf(const std::string& scheme, const std::string& host) {
  RequestUrl u;
  u.scheme = scheme;
  u.host = host;
  u.port = scheme == "https" ? "443" : "80";
  u.address = scheme + "://" + host + "/releases/manifest.json";
  return u;
}

Clock::time_point in(milliseconds d) {
  return Clock::now() + d;
}

// The deadline of a request whose lookup answers at once: far enough that a slow start of the
// lookup's thread (Wine on a busy machine takes a second at times) never runs it out.
constexpr milliseconds kAnswered{20000};

SystemProxySettings pac(std::string proxyServer = "", std::string bypass = "") {
  return {false, "http://wpad.lan/proxy.pac", std::move(proxyServer), std::move(bypass)};
}

TEST(SystemProxy, TheAutomaticConfigurationIsAskedForEachUrlAndItsAnswerTakenInOrder) {
  auto system = std::make_shared<StandInSystem>(pac("fixed.lan:3128"));
  system->answer = [](const std::string& url) {
    return AutoProxyAnswer{
        url.find("cdn") != std::string::npos ? "DIRECT" : "PROXY a.lan:1; PROXY b.lan:2", "",
        false};
  };
  SystemProxy proxy(system);
  auto mods = proxy.routesFor(urlOf("https", "mods.example.org"), in(kAnswered));
  ASSERT_TRUE(mods);
  EXPECT_EQ(mods->proxies, (std::vector<std::string>{"http://a.lan:1", "http://b.lan:2"}));
  EXPECT_TRUE(mods->systemProxy);
  EXPECT_EQ(mods->note, "");
  auto cdn = proxy.routesFor(urlOf("https", "cdn.example.org"), in(kAnswered));
  ASSERT_TRUE(cdn);
  EXPECT_EQ(cdn->proxies, std::vector<std::string>{""});
  EXPECT_EQ(system->asked, 2);
  EXPECT_EQ(system->askedFor.back(), "https://cdn.example.org/releases/manifest.json");
  EXPECT_EQ(system->settingsRead, 1);
}

TEST(SystemProxy, WhenTheAutomaticConfigurationFailsTheFixedProxyOrADirectConnectionFollows) {
  struct Case {
    const char* what;
    AutoProxyAnswer answer;
    std::string proxyServer;
    std::vector<std::string> routes;
    std::string note;
    int askedForTwoRequests;
  } cases[] = {
      // Nothing found by auto-detection: the usual case at home, nothing worth noting, and not
      // asked again.
      {"no script found", {std::nullopt, "", true}, "", {""}, "", 1},
      {"script not downloaded",
       {std::nullopt, "the script could not be downloaded", true},
       "fixed.lan:3128",
       {"http://fixed.lan:3128"},
       "the script could not be downloaded",
       1},
      // A script that throws may do so for one address only: asked again for the next.
      {"script threw",
       {std::nullopt, "the script failed while it ran", false},
       "",
       {""},
       "the script failed while it ran",
       2},
      {"garbage answer",
       {"<html>", "", false},
       "fixed.lan:3128",
       {"http://fixed.lan:3128"},
       "the proxy auto-configuration answered \"<html>\", which names no proxy this client can "
       "use",
       2},
  };
  for (const auto& c : cases) {
    auto system = std::make_shared<StandInSystem>(pac(c.proxyServer));
    system->answer = [&](const std::string&) { return c.answer; };
    SystemProxy proxy(system);
    for (int i = 0; i < 2; ++i) {
      auto r = proxy.routesFor(urlOf("https", "mods.example.org"), in(kAnswered));
      ASSERT_TRUE(r) << c.what;
      EXPECT_EQ(r->proxies, c.routes) << c.what;
      EXPECT_EQ(r->note, c.note) << c.what;
    }
    EXPECT_EQ(system->asked, c.askedForTwoRequests) << c.what;
  }
}

TEST(SystemProxy, AStalledAutomaticConfigurationGetsHalfTheTimeThenIsNoLongerAsked) {
  auto system = std::make_shared<StandInSystem>(pac());
  system->hang = true;
  SystemProxy proxy(system);
  // The lookup never answers: what matters is that the request is handed back with the other
  // half of its time still before it.
  auto deadline = in(milliseconds(2000));
  auto r = proxy.routesFor(urlOf("https", "mods.example.org"), deadline);
  auto left = deadline - Clock::now();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->proxies, std::vector<std::string>{""});
  EXPECT_GT(left, milliseconds(0));
  EXPECT_LE(left, milliseconds(1010));  // half, give or take rounding
  EXPECT_NE(r->note.find("the proxy auto-configuration script http://wpad.lan/proxy.pac gave no "
                         "answer within "),
            std::string::npos)
      << r->note;
  // The next request does not ask (and wait) again, and says why it went direct.
  auto next = proxy.routesFor(urlOf("https", "mods.example.org"), in(kAnswered));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->note, r->note);
  EXPECT_LE(system->asked, 1);  // its thread may not even have started by now
  system->release();
}

TEST(SystemProxy, AnUnusableFixedProxyIsAnError) {
  auto system = std::make_shared<StandInSystem>(SystemProxySettings{false, "", "http=", ""});
  SystemProxy proxy(system);
  auto r = proxy.routesFor(urlOf("http", "mods.example.org"), in(kAnswered));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "the system's proxy setting names no proxy usable for http requests (\"http=\": no "
            "host)");
  EXPECT_TRUE(proxy.routesFor(urlOf("https", "mods.example.org"), in(kAnswered)));
}

TEST(ProxyChoice, TheVariablesFirstThenTheSystemAndNeverForTheLocalMachine) {
  struct Case {
    ProxyEnvironment env;  // as read from HTTP_PROXY, HTTPS_PROXY and NO_PROXY
    std::string host;
    std::vector<std::string> routes;
    bool systemRead;
  } cases[] = {
      // Any proxy variable: the system's settings are not even read.
      {{"", "env.lan:1", ""}, "mods.example.org", {"http://env.lan:1"}, false},
      // Only the other scheme's variable: direct, as the variables have it.
      {{"env.lan:1", "", ""}, "mods.example.org", {""}, false},
      {{"", "env.lan:1", "mods.example.org"}, "mods.example.org", {""}, false},
      // No proxy variable: the system's, and NO_PROXY is not applied to it.
      {{"", "", ""}, "mods.example.org", {"http://fixed.lan:3128"}, true},
      {{"", "", "*"}, "mods.example.org", {"http://fixed.lan:3128"}, true},
      // The local machine.
      {{}, "127.0.0.1", {""}, true},
      {{}, "localhost", {""}, true},
      {{}, "::1", {""}, true},
  };
  for (const auto& c : cases) {
    auto system = std::make_shared<StandInSystem>(pac("fixed.lan:3128"));
    system->answer = [](const std::string&) { return AutoProxyAnswer{std::nullopt, "", true}; };
    ProxyChoice choice(c.env, system);
    auto r = choice.routesFor(urlOf("https", c.host), in(kAnswered));
    ASSERT_TRUE(r) << c.host;
    EXPECT_EQ(r->proxies, c.routes) << c.host;
    EXPECT_EQ(system->settingsRead, c.systemRead ? 1 : 0) << c.host;
    // The automatic configuration is never asked about the local machine.
    if (c.host != "mods.example.org") {
      EXPECT_EQ(system->asked, 0) << c.host;
    }
  }
}

TEST(ProxyChoice, WithoutASystemSettingEverythingGoesDirect) {
  ProxyChoice choice(ProxyEnvironment{}, nullptr);
  auto r = choice.routesFor(urlOf("https", "mods.example.org"), in(kAnswered));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->proxies, std::vector<std::string>{""});
  EXPECT_FALSE(r->systemProxy);
}

}  // namespace
}  // namespace tessaril::net
