// The client following the system's proxy settings, through a real proxy: the system is played by
// a stand-in (its settings, and its automatic configuration's answer for each URL), handed to the
// client as its proxy rule, so that what Wine's WinHTTP does not do (a script's whole answer, a
// script that never returns) is shown here, on both platforms, with the real client and servers.
//
// Names as in proxy_test.cpp: the proxy resolves kProxiedHost and kDirectHost to 127.0.0.1, this
// program resolves kDirectHost only, so a request for kProxiedHost succeeds only through the
// proxy and one for kDirectHost can be made directly.
#include "net/system_proxy.hpp"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "net/http.hpp"
#include "support/http_server.hpp"
#include "support/raw_server.hpp"
#include "support/socket.hpp"
#include "support/test_ca.hpp"
#include "support/tinyproxy.hpp"

namespace tessaril::net {
namespace {

using Tls = test::HttpServer::Tls;

constexpr const char* kDirectHost = "direct.tessaril.test";

// The system: fixed settings, and the automatic configuration's answer; a lookup told to hang
// waits until it is released.
class StandInSystem : public SystemProxySource {
 public:
  SystemProxySettings settingsGiven;
  std::optional<std::string> answer;
  bool hang = false;

  void release() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
    cv_.notify_all();
  }
  SystemProxySettings settings() override { return settingsGiven; }
  AutoProxyAnswer autoProxyFor(const std::string&, const SystemProxySettings&) override {
    std::unique_lock<std::mutex> lock(mu_);
    if (hang) cv_.wait(lock, [&] { return released_; });
    if (!answer) return {std::nullopt, "the script failed while it ran", false};
    return {*answer, "", false};
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

// The rule a test hands the client: no proxy variable, this system.
struct Rule {
  std::shared_ptr<StandInSystem> system = std::make_shared<StandInSystem>();
  std::unique_ptr<ProxyChoice> choice;

  ~Rule() { system->release(); }  // a lookup left hanging ends with the test

  const ProxyChoice& made() {
    choice = std::make_unique<ProxyChoice>(ProxyEnvironment{}, system);
    return *choice;
  }
};

// Long enough by default that a slow start of the lookup's thread (Wine on a busy machine) never
// uses up the half of it that the lookup may have.
std::string fetch(const std::string& url, const ProxyChoice& choice,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  ClientOptions o;
  o.timeout = timeout;
  o.extraRootPem = test::TestCa::shared().rootPem();
  o.proxyChoice = &choice;
  auto r = Client(o).get(url);
  if (!r) return "ERROR: " + r.error().text();
  std::string body;
  std::vector<std::byte> buf(4096);
  for (;;) {
    auto n = r->read(buf);
    if (!n) return "BODY ERROR: " + n.error().text();
    if (*n == 0) return body;
    body.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
}

class SystemProxyClient : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.routes().Get("/file", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("via " + req.get_header_value("Host"), "application/octet-stream");
    });
    server_.start();
  }
  std::string url(const char* host) const { return server_.url("/file", host); }
  std::string via(const char* host) const {
    return "via " + std::string(host) + ":" + std::to_string(server_.port());
  }
  std::string proxyEntry() const { return "127.0.0.1:" + std::to_string(proxy_.port()); }

  test::Tinyproxy proxy_{std::map<std::string, std::string>{{test::kProxiedHost, "127.0.0.1"},
                                                            {kDirectHost, "127.0.0.1"}}};
  test::HttpServer server_{
      Tls::On,
      test::TestCa::shared().issue({"127.0.0.1", "localhost", test::kProxiedHost, kDirectHost})};
  test::ClosedPort down_;
};

TEST_F(SystemProxyClient, AScriptsAnswerIsTakenInOrderPastAProxyThatIsDown) {
  Rule rule;
  rule.system->settingsGiven.autoConfigUrl = "http://wpad.tessaril.test/proxy.pac";
  rule.system->answer =
      "PROXY 127.0.0.1:" + std::to_string(down_.port()) + "; PROXY " + proxyEntry() + "; DIRECT";
  EXPECT_EQ(fetch(url(test::kProxiedHost), rule.made()), via(test::kProxiedHost));
  EXPECT_NE(proxy_.log().find("CONNECT " + via(test::kProxiedHost).substr(4)), std::string::npos)
      << proxy_.log();

  // DIRECT after a proxy that is down: the request reaches the server itself.
  Rule direct;
  direct.system->settingsGiven.autoDetect = true;
  direct.system->answer = "PROXY 127.0.0.1:" + std::to_string(down_.port()) + "; DIRECT";
  int before = proxy_.requestCount();
  EXPECT_EQ(fetch(url(kDirectHost), direct.made()), via(kDirectHost));
  EXPECT_EQ(proxy_.requestCount(), before);
}

TEST_F(SystemProxyClient, AStalledScriptLeavesTheRequestTheOtherHalfOfItsTime) {
  // To the fixed proxy of the same settings.
  Rule rule;
  rule.system->settingsGiven = {false, "http://wpad.tessaril.test/proxy.pac", proxyEntry(), ""};
  rule.system->hang = true;
  const ProxyChoice& choice = rule.made();
  EXPECT_EQ(fetch(url(test::kProxiedHost), choice, std::chrono::seconds(6)),
            via(test::kProxiedHost));
  EXPECT_EQ(fetch(url(test::kProxiedHost), choice, std::chrono::seconds(6)),
            via(test::kProxiedHost));

  // Direct, without a fixed proxy.
  Rule direct;
  direct.system->settingsGiven.autoDetect = true;
  direct.system->hang = true;
  EXPECT_EQ(fetch(url(kDirectHost), direct.made(), std::chrono::seconds(6)), via(kDirectHost));
}

TEST_F(SystemProxyClient, ASystemProxyThatIsDownGivesTheClientsErrorForm) {
  const std::string target = url(test::kProxiedHost);
  const std::string refused = "127.0.0.1 port " + std::to_string(down_.port());
  Rule fixed;
  fixed.system->settingsGiven.proxyServer = "127.0.0.1:" + std::to_string(down_.port());
  std::string error = fetch(target, fixed.made());
  EXPECT_EQ(error.rfind("ERROR: Get \"" + target + "\": ", 0), 0u) << error;
  EXPECT_NE(error.find(refused), std::string::npos) << error;

  // After a script that failed, the error says so before the fixed proxy's own.
  Rule afterScript;
  afterScript.system->settingsGiven = {false, "http://wpad.tessaril.test/proxy.pac",
                                       "127.0.0.1:" + std::to_string(down_.port()), ""};
  error = fetch(target, afterScript.made());
  EXPECT_EQ(error.rfind("ERROR: Get \"" + target +
                            "\": the script failed while it ran, so the request went without it: ",
                        0),
            0u)
      << error;
  EXPECT_NE(error.find(refused), std::string::npos) << error;
}

// A proxy that wants Windows sign-in: 407 with Negotiate and NTLM to every request, the headers of
// each request it got kept.
class SignInProxy {
 public:
  SignInProxy()
      : server_([this](test::RawConnection& c) {
          {
            std::lock_guard<std::mutex> lock(mu_);
            heads_ += c.head() + "\n\n";
          }
          c.respond(407, "Proxy Authentication Required", "",
                    "Proxy-Authenticate: Negotiate\r\nProxy-Authenticate: NTLM\r\n");
        }) {}
  std::string entry() const { return "127.0.0.1:" + std::to_string(server_.port()); }
  std::string heads() const {
    std::lock_guard<std::mutex> lock(mu_);
    return heads_;
  }

 private:
  mutable std::mutex mu_;
  std::string heads_;
  test::ScriptServer server_;
};

TEST_F(SystemProxyClient, AProxyThatAsksForWindowsSignInIsNamedWhenItCannotBeGiven) {
  SignInProxy signIn;
  Rule rule;
  rule.system->settingsGiven.proxyServer = signIn.entry();
  const ProxyChoice& choice = rule.made();
  // Where libcurl can sign in with the Windows account (SSPI: the Windows build), it tries; here
  // no account is ever accepted, and the error says so too. Which of the offered schemes libcurl
  // lists depends on what it can do with them: Negotiate comes first.
  const bool sspi = (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_SSPI) != 0;
  const std::string demand = "the proxy http://" + signIn.entry() +
                             " requires authentication (407 Proxy Authentication Required, "
                             "offering Negotiate";
  const std::string end = sspi ? "): signing in with the Windows account did not succeed" : ")";
  for (const std::string& target :
       {url(test::kProxiedHost), "http://" + std::string(test::kProxiedHost) + ":" +
                                     std::to_string(down_.port()) + "/file"}) {
    const std::string error = fetch(target, choice);
    EXPECT_EQ(error.rfind("ERROR: Get \"" + target + "\": " + demand, 0), 0u) << error;
    EXPECT_TRUE(error.ends_with(end)) << error;
  }
  // No password is ever sent: at most a Negotiate or NTLM token.
  EXPECT_EQ(signIn.heads().find("Proxy-Authorization: Basic"), std::string::npos) << signIn.heads();
}

}  // namespace
}  // namespace tessaril::net
