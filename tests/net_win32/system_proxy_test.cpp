// The system's proxy settings as a Windows player has them. The test writes the current user's
// Internet settings into the registry, as Internet Options writes them (the values under
// "Internet Settings", and the connection's settings blob under "Connections", which is what
// WinHTTP reads), then runs the client in a process of its own, which reads them at its first
// request, against real tinyproxy servers on the Linux side.
//
// Every program of a Wine prefix reads these settings, so this test runs in a prefix of its own
// (tests/windows_tests.cmake), one case at a time, and puts the settings back as it found them.
//
// Names: the proxies resolve kProxiedHost and kDirectHost to 127.0.0.1; this program and its
// children resolve kDirectHost only (the shim preloaded into Wine), so a request for
// kProxiedHost succeeds only through a proxy and one for kDirectHost can go direct.
// clang-format off
#include <windows.h>
// clang-format on
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/process.hpp"
#include "support/raw_server.hpp"
#include "support/socket.hpp"
#include "support/test_ca.hpp"
#include "support/tinyproxy.hpp"
#include "sys/win32/utf16.hpp"

namespace tessaril::net {
namespace {

using Tls = test::HttpServer::Tls;

constexpr const char* kDirectHost = "direct.tessaril.test";
constexpr const wchar_t* kSettingsKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr const wchar_t* kConnectionsKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";

std::wstring wide(const std::string& s) {
  return sys::widen(s).value();
}

// One registry value of the current user, put back (or removed) when the object goes.
class SavedValue {
 public:
  SavedValue(const wchar_t* key, const wchar_t* name) : key_(key), name_(name) {
    DWORD size = 0;
    if (RegGetValueW(HKEY_CURRENT_USER, key_, name_, RRF_RT_ANY, &type_, nullptr, &size) ==
        ERROR_SUCCESS) {
      data_.emplace(size, '\0');
      RegGetValueW(HKEY_CURRENT_USER, key_, name_, RRF_RT_ANY, &type_, data_->data(), &size);
      data_->resize(size);
    }
  }
  ~SavedValue() {
    if (data_)
      RegSetKeyValueW(HKEY_CURRENT_USER, key_, name_, type_, data_->data(),
                      static_cast<DWORD>(data_->size()));
    else
      RegDeleteKeyValueW(HKEY_CURRENT_USER, key_, name_);
  }
  SavedValue(const SavedValue&) = delete;
  SavedValue& operator=(const SavedValue&) = delete;

 private:
  const wchar_t* key_;
  const wchar_t* name_;
  DWORD type_ = 0;
  std::optional<std::string> data_;
};

struct Settings {
  std::string proxyServer;  // "" for "Use a proxy server" off
  std::string bypass;
  std::string autoConfigUrl;  // "" for "Use setup script" off
  bool autoDetect = false;
};

// The current user's Internet settings for the life of the object.
class InternetSettings {
 public:
  // No settings at all: what a new Wine prefix has (WinHTTP then reports auto-detection on).
  InternetSettings() = default;
  explicit InternetSettings(const Settings& s) {
    setDword(kSettingsKey, L"ProxyEnable", s.proxyServer.empty() ? 0 : 1);
    setString(kSettingsKey, L"ProxyServer", s.proxyServer);
    setString(kSettingsKey, L"ProxyOverride", s.bypass);
    if (s.autoConfigUrl.empty())
      RegDeleteKeyValueW(HKEY_CURRENT_USER, kSettingsKey, L"AutoConfigURL");
    else
      setString(kSettingsKey, L"AutoConfigURL", s.autoConfigUrl);
    // The blob: a version, a counter, the flags (1 direct, 2 proxy, 4 script, 8 auto-detect),
    // then the proxy, the exceptions and the script's address, each as a length and its bytes,
    // then fields for the last detection, left zero.
    std::string blob;
    auto dword = [&](DWORD v) { blob.append(reinterpret_cast<const char*>(&v), sizeof v); };
    auto text = [&](const std::string& t) {
      dword(static_cast<DWORD>(t.size()));
      blob += t;
    };
    dword(0x46);
    dword(++counter_);
    dword(1 | (s.proxyServer.empty() ? 0 : 2) | (s.autoConfigUrl.empty() ? 0 : 4) |
          (s.autoDetect ? 8 : 0));
    text(s.proxyServer);
    text(s.bypass);
    text(s.autoConfigUrl);
    blob.append(32, '\0');
    RegSetKeyValueW(HKEY_CURRENT_USER, kConnectionsKey, L"DefaultConnectionSettings", REG_BINARY,
                    blob.data(), static_cast<DWORD>(blob.size()));
  }
  ~InternetSettings() = default;  // the saved values are put back

 private:
  static void setDword(const wchar_t* key, const wchar_t* name, DWORD value) {
    RegSetKeyValueW(HKEY_CURRENT_USER, key, name, REG_DWORD, &value, sizeof value);
  }
  static void setString(const wchar_t* key, const wchar_t* name, const std::string& value) {
    std::wstring w = wide(value);
    RegSetKeyValueW(HKEY_CURRENT_USER, key, name, REG_SZ, w.c_str(),
                    static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
  }

  inline static DWORD counter_ = 0;
  SavedValue enable_{kSettingsKey, L"ProxyEnable"};
  SavedValue server_{kSettingsKey, L"ProxyServer"};
  SavedValue override_{kSettingsKey, L"ProxyOverride"};
  SavedValue script_{kSettingsKey, L"AutoConfigURL"};
  SavedValue blob_{kConnectionsKey, L"DefaultConnectionSettings"};
};

// The whole test program's servers: two proxies (one per scheme where a case needs two), the
// release server over https and a plain one, and a port nobody listens on.
struct Servers {
  std::map<std::string, std::string> names{{test::kProxiedHost, "127.0.0.1"},
                                           {kDirectHost, "127.0.0.1"}};
  test::Tinyproxy proxy{names};
  test::Tinyproxy plainProxy{names};
  test::HttpServer release{
      Tls::On,
      test::TestCa::shared().issue({"127.0.0.1", "localhost", test::kProxiedHost, kDirectHost})};
  test::HttpServer plain;
  test::ClosedPort down;
  test::TempDir dir;
  std::string rootFile;

  Servers() {
    auto echo = [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("via " + req.get_header_value("Host"), "application/octet-stream");
    };
    release.routes().Get(
        "/releases/manifest.json", [](const httplib::Request&, httplib::Response& res) {
          res.set_content(R"({"version":"1.4","files":[]})", "application/octet-stream");
        });
    release.routes().Get("/file", echo);
    plain.routes().Get("/mods/a.jar", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("jar bytes", "application/octet-stream");
    });
    plain.routes().Get("/installer.exe", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("installer bytes", "application/octet-stream");
    });
    plain.routes().Get("/file", echo);
    release.start();
    plain.start();
    rootFile = dir.write("root.pem", test::TestCa::shared().rootPem());
  }
  std::string https(const char* host, const char* path) const { return release.url(path, host); }
  std::string http(const char* host, const char* path) const { return plain.url(path, host); }
  static std::string entry(const test::Tinyproxy& p) {
    return "127.0.0.1:" + std::to_string(p.port());
  }
  std::string via(const char* host) const {
    return "200 OK via " + std::string(host) + ":" + std::to_string(release.port());
  }
};

Servers* servers = nullptr;

class ServersEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    servers_ = std::make_unique<Servers>();
    servers = servers_.get();
  }
  void TearDown() override {
    servers = nullptr;
    servers_.reset();
  }

 private:
  std::unique_ptr<Servers> servers_;
};

const auto* registered = ::testing::AddGlobalTestEnvironment(new ServersEnvironment);

// The client in a process of its own: one output line per URL. No proxy variable reaches it
// unless the case gives one.
std::vector<std::string> runClient(const std::vector<std::string>& urls,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                   std::map<std::string, std::string> env = {}) {
  static int runs = 0;
  std::vector<std::string> argv = {TESSARIL_PROXY_CHILD, servers->rootFile,
                                   std::to_string(timeout.count())};
  argv.insert(argv.end(), urls.begin(), urls.end());
  for (const char* name : {"HTTPS_PROXY", "HTTP_PROXY", "NO_PROXY"}) env.emplace(name, "");
  const std::string log = servers->dir.file("client-" + std::to_string(++runs) + ".log");
  test::ChildProcess child(argv, log, env);
  EXPECT_EQ(child.waitExit(std::chrono::seconds(90)), 0) << "the client did not end by itself";
  std::vector<std::string> lines;
  std::istringstream out(test::readFile(log).value_or(""));
  for (std::string line; std::getline(out, line);) {
    if (line.ends_with('\r')) line.pop_back();  // the child's text-mode output
    lines.push_back(line);
  }
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

TEST(SystemProxyUnderWine, AFixedProxyPerSchemeCarriesTheManifestAndFilesAndTheBypassListIsKept) {
  Servers& s = *servers;
  InternetSettings settings(
      {"https=" + Servers::entry(s.proxy) + ";http=" + Servers::entry(s.plainProxy),
       "*.example.org; " + std::string(kDirectHost) + ";<local>", "", false});
  const int before = s.proxy.requestCount(), plainBefore = s.plainProxy.requestCount();
  auto lines = runClient({
      s.https(test::kProxiedHost, "/releases/manifest.json"),
      s.http(test::kProxiedHost, "/mods/a.jar"),
      // The runtime installer's download takes the same way.
      "installer:" + s.http(test::kProxiedHost, "/installer.exe"),
      // Listed in the exceptions, and the local machine: direct.
      s.https(kDirectHost, "/file"),
      s.https("127.0.0.1", "/file"),
      s.https("localhost", "/file"),
  });
  ASSERT_EQ(lines,
            (std::vector<std::string>{R"(200 OK {"version":"1.4","files":[]})", "200 OK jar bytes",
                                      "200 OK installer bytes", s.via(kDirectHost),
                                      s.via("127.0.0.1"), s.via("localhost")}))
      << s.proxy.log() << s.plainProxy.log();
  const std::string tunnel =
      std::string(test::kProxiedHost) + ":" + std::to_string(s.release.port());
  EXPECT_NE(s.proxy.log().find("CONNECT " + tunnel + " HTTP/1.1"), std::string::npos)
      << s.proxy.log();
  const std::string plainHost =
      "http://" + std::string(test::kProxiedHost) + ":" + std::to_string(s.plain.port());
  EXPECT_NE(s.plainProxy.log().find("GET " + plainHost + "/mods/a.jar HTTP/1.1"), std::string::npos)
      << s.plainProxy.log();
  EXPECT_NE(s.plainProxy.log().find("GET " + plainHost + "/installer.exe HTTP/1.1"),
            std::string::npos)
      << s.plainProxy.log();
  // One tunnel and two plain requests: nothing else went through the proxies.
  EXPECT_EQ(s.proxy.requestCount() - before, 1) << s.proxy.log();
  EXPECT_EQ(s.plainProxy.requestCount() - plainBefore, 2) << s.plainProxy.log();
  EXPECT_EQ(s.proxy.log().find(kDirectHost), std::string::npos);
}

TEST(SystemProxyUnderWine, TheVariablesWinOverTheSystemSettingAndNoProxyIsTheirsOnly) {
  Servers& s = *servers;
  const std::string manifest = s.https(test::kProxiedHost, "/releases/manifest.json");
  const std::string ok = R"(200 OK {"version":"1.4","files":[]})";
  {
    // The system's proxy is down; the variable's is not.
    InternetSettings settings({"127.0.0.1:" + std::to_string(s.down.port()), "", "", false});
    const int before = s.proxy.requestCount();
    EXPECT_EQ(runClient({manifest}, std::chrono::seconds(10),
                        {{"HTTPS_PROXY", "http://" + Servers::entry(s.proxy)}}),
              std::vector<std::string>{ok});
    EXPECT_EQ(s.proxy.requestCount() - before, 1) << s.proxy.log();
  }
  // NO_PROXY alone is no proxy variable: the system's proxy is followed, and NO_PROXY does not
  // apply to it.
  InternetSettings settings({Servers::entry(s.proxy), "", "", false});
  const int before = s.proxy.requestCount();
  EXPECT_EQ(runClient({manifest}, std::chrono::seconds(10), {{"NO_PROXY", test::kProxiedHost}}),
            std::vector<std::string>{ok});
  EXPECT_EQ(s.proxy.requestCount() - before, 1) << s.proxy.log();
}

TEST(SystemProxyUnderWine, ASystemProxyThatIsDownGivesTheClientsErrorForm) {
  Servers& s = *servers;
  InternetSettings settings({"127.0.0.1:" + std::to_string(s.down.port()), "", "", false});
  const std::string manifest = s.https(test::kProxiedHost, "/releases/manifest.json");
  auto lines = runClient({manifest});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("ERROR: Get \"" + manifest + "\": ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("127.0.0.1 port " + std::to_string(s.down.port())), std::string::npos)
      << lines[0];
}

TEST(SystemProxyUnderWine, WithoutSettingsRequestsGoDirect) {
  // A prefix's first state: no blob, which WinHTTP reports as auto-detection on. Nothing is
  // found on this machine: the client goes direct, and cannot reach kProxiedHost by itself.
  Servers& s = *servers;
  SavedValue blob{kConnectionsKey, L"DefaultConnectionSettings"};
  RegDeleteKeyValueW(HKEY_CURRENT_USER, kConnectionsKey, L"DefaultConnectionSettings");
  const int before = s.proxy.requestCount();
  auto lines = runClient({s.https(kDirectHost, "/file"), s.https(test::kProxiedHost, "/file")});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], s.via(kDirectHost));
  EXPECT_NE(lines[1].find("Could not resolve host: " + std::string(test::kProxiedHost)),
            std::string::npos)
      << lines[1];
  EXPECT_EQ(s.proxy.requestCount(), before);
}

// Proxy auto-configuration scripts served from a local server.
class PacServer {
 public:
  explicit PacServer(std::string script) : script_(std::move(script)) {
    server_.routes().Get("/proxy.pac", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(script_, "application/x-ns-proxy-autoconfig");
    });
    server_.start();
  }
  std::string url() const { return server_.url("/proxy.pac"); }
  std::size_t fetched() const { return server_.requests().size(); }

 private:
  std::string script_;
  test::HttpServer server_;
};

TEST(SystemProxyUnderWine, APacScriptFromALocalServerChoosesTheProxyPerUrl) {
  Servers& s = *servers;
  PacServer pac(
      "function FindProxyForURL(url, host) {\n"
      "  if (host == \"" +
      std::string(kDirectHost) +
      "\") return \"DIRECT\";\n"
      "  return \"PROXY " +
      Servers::entry(s.proxy) +
      "; DIRECT\";\n"
      "}\n");
  InternetSettings settings({"", "", pac.url(), false});
  const int before = s.proxy.requestCount();
  auto lines = runClient({s.https(test::kProxiedHost, "/file"), s.https(kDirectHost, "/file")});
  EXPECT_EQ(lines, (std::vector<std::string>{s.via(test::kProxiedHost), s.via(kDirectHost)}))
      << s.proxy.log();
  EXPECT_GE(pac.fetched(), 1u);
  EXPECT_EQ(s.proxy.requestCount() - before, 1) << s.proxy.log();
  EXPECT_EQ(s.proxy.log().find(kDirectHost), std::string::npos);
}

TEST(SystemProxyUnderWine, ABadScriptOrAStalledScriptServerSendsTheRequestDirectInItsTime) {
  Servers& s = *servers;
  // Answers a connection, then says nothing until the test ends.
  test::RawServer stalled([](test::RawConnection& c) {
    c.readRequest();
    c.wait(std::chrono::minutes(5));
  });
  struct Case {
    const char* what;
    std::string script;  // "" for the stalled server
  } cases[] = {
      {"throws", "function FindProxyForURL(url, host) { throw \"no proxy for you\"; }"},
      {"loops", "function FindProxyForURL(url, host) { for (;;) {} }"},
      {"answers garbage", "function FindProxyForURL(url, host) { return \"<html>no</html>\"; }"},
      {"is not a script", "this is { not a script"},
      {"stalls", ""},
  };
  for (const Case& c : cases) {
    std::optional<PacServer> pac;
    if (!c.script.empty()) pac.emplace(c.script);
    InternetSettings settings({"", "", pac ? pac->url() : stalled.url("/proxy.pac"), false});
    // Two requests of 6 seconds each: the script may have half of the first; the second does
    // not wait for it again, and the process goes on to its end.
    auto lines = runClient({s.https(kDirectHost, "/file"), s.https(kDirectHost, "/file")},
                           std::chrono::seconds(6));
    EXPECT_EQ(lines, (std::vector<std::string>{s.via(kDirectHost), s.via(kDirectHost)}))
        << "a script that " << c.what << "\n"
        << joined(lines);
  }
}

}  // namespace
}  // namespace tessaril::net
