// OpenSSL's configuration file is never read: one planted in OPENSSL_CONF, or where the library
// would look by itself, changes nothing in the program's requests. The planted file would break
// every handshake with the test server (it offers only RSA signatures, the server's key is EC),
// as the control shows: a process that lets OpenSSL load it fails.
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/process.hpp"
#include "support/test_ca.hpp"

namespace tessaril::net {
namespace {

const char kBreakingConfig[] = R"(openssl_conf = tessaril_planted
[tessaril_planted]
ssl_conf = tessaril_ssl
[tessaril_ssl]
system_default = tessaril_defaults
[tessaril_defaults]
SignatureAlgorithms = RSA+SHA256
)";

// The folder OpenSSL names as its own ("OPENSSLDIR: \"<dir>\"").
std::string libraryDir() {
  std::string text = OpenSSL_version(OPENSSL_DIR);
  const auto open = text.find('"'), close = text.rfind('"');
  return open == std::string::npos || close <= open ? "" : text.substr(open + 1, close - open - 1);
}

// Runs the child and returns what it printed.
std::string fetchInChild(const std::string& url, const test::TempDir& dir, bool loadConfig,
                         const std::string& conf) {
  std::vector<std::string> argv = {TESSARIL_FETCH_CHILD, url, dir.file("root.pem")};
  if (loadConfig) argv.push_back("--load-config");
  const std::string log = dir.file(loadConfig ? "control.log" : "child.log");
  test::ChildProcess child(argv, log, {{"OPENSSL_CONF", conf}});
  EXPECT_EQ(child.waitExit(std::chrono::seconds(60)), 0);
  return test::readFile(log).value_or("(no output)");
}

TEST(OpensslConfig, APlantedFileChangesNothing) {
  test::TempDir dir;
  dir.write("root.pem", test::TestCa::shared().rootPem());
  const std::string conf = dir.write("openssl.cnf", kBreakingConfig);
  // Where the library looks by itself, when the test may write there: on Windows, the folder
  // the library names and the cross-build's own (an earlier build looked there); never the
  // folder of the system's own OpenSSL.
  const std::string crossBuildDir = TESSARIL_PLANTABLE_OPENSSLDIR;
  // Taken away however the test ends: a file left there would be read by every later process.
  struct Planted : std::vector<std::filesystem::path> {
    ~Planted() {
      std::error_code ignored;
      for (const auto& path : *this) std::filesystem::remove(path, ignored);
    }
  } planted;
  for (const std::string& folder : {crossBuildDir, libraryDir()}) {
    if (crossBuildDir.empty() || folder.empty()) continue;
    const auto path = std::filesystem::path(folder) / "openssl.cnf";
    if (std::filesystem::exists(path)) continue;  // not ours to replace
    test::writeFile(path, kBreakingConfig);
    planted.push_back(path);
  }
  EXPECT_EQ(planted.size(), crossBuildDir.empty() ? 0u : 2u);

  test::HttpServer server(test::HttpServer::Tls::On);
  server.routes().Get("/x", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("x", "application/octet-stream");
  });
  server.start();
  const std::string url = server.url("/x");

  EXPECT_EQ(fetchInChild(url, dir, false, conf), "200 OK");
  const std::string control = fetchInChild(url, dir, true, conf);
  EXPECT_TRUE(control.starts_with("Get \"" + url + "\": ")) << control;
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace tessaril::net
