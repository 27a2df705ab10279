// The release host as the server sees it: a program whose settings carry one of these hosts
// fetches its manifest with a Host header that is the host exactly as written. Names under
// .test reach the loopback server through the fake_hosts resolver linked into this test: Linux
// only, as a Windows program's lookups go to the system, not to a getaddrinfo() it links.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/release_settings.hpp"
#include "support/env.hpp"
#include "support/http_server.hpp"
#include "support/matchers.hpp"
#include "support/test_ca.hpp"

namespace tessaril::settings {
namespace {

TEST(ReleaseHostRequest, TheHostHeaderIsTheHostAsWritten) {
  const std::vector<std::string> names = {"mods.tessaril.test", "0x7f.tessaril.test",
                                          "123.tessaril.test", "a-b.c0.tessaril.test",
                                          "Mods.Tessaril.TEST"};
  std::vector<std::string> certified = {"127.0.0.1", "localhost"};
  std::string fakeHosts;
  for (const std::string& name : names) {
    certified.push_back(name);
    fakeHosts += (fakeHosts.empty() ? "" : ",") + name + "=127.0.0.1";
  }
  test::ScopedEnv resolve("TESSARIL_FAKE_HOSTS", fakeHosts);
  test::HttpServer server(test::HttpServer::Tls::On, test::TestCa::shared().issue(certified));
  server.routes().Get("/releases/manifest.json", [](const auto&, auto& res) {
    res.set_content(R"({"version":"1","files":[]})", "application/octet-stream");
  });
  server.start();

  std::vector<std::string> hosts = {"127.0.0.1", "localhost"};
  hosts.insert(hosts.end(), names.begin(), names.end());
  for (const std::string& name : hosts) {
    const std::string host = name + ":" + std::to_string(server.port());
    SCOPED_TRACE(host);
    ReleaseSettings s;
    s.origin = Origin::Branded;
    s.releaseHost = host;
    AppConfig config = appConfig(s);
    config.extraRootPem = test::TestCa::shared().rootPem();
    config.manifestTimeout = std::chrono::seconds(10);
    const std::size_t before = server.requests().size();
    Result<Manifest> got = App(config).LoadManifest();
    ASSERT_THAT(got, test::IsOk());
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back().header("Host"), host);
    EXPECT_EQ(seen.back().path, "/releases/manifest.json");
  }
}

}  // namespace
}  // namespace tessaril::settings
