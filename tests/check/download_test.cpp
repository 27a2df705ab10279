#include "check/download.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/files.hpp"
#include "support/http_server.hpp"

namespace tessaril::check {
namespace {

using namespace std::chrono_literals;

TEST(InstallerDownload, WritesTheBodyOrFailsWithTheStatus) {
  const std::string body(300000, 'x');
  test::HttpServer server;
  server.routes().Get("/setup.exe", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  server.routes().Get("/gone.exe",
                      [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  server.start();
  test::TempDir dir;

  // An older, longer installer is truncated, not appended to.
  const std::string path = dir.write("MicrosoftEdgeWebview2Setup.exe", std::string(400000, 'o'));
  ASSERT_TRUE(downloadToFile(server.url("/setup.exe"), path, 5s));
  EXPECT_EQ(test::readFile(path), body);

  Status missing = downloadToFile(server.url("/gone.exe"), path, 5s);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "Get \"" + server.url("/gone.exe") + "\": 404 Not Found");
  // Created or truncated before the request: the check removes it.
  EXPECT_EQ(test::readFile(path).value_or(""), "");

  Status refused = downloadToFile("http://127.0.0.1:1/setup.exe", path, 5s);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("Get \"http://127.0.0.1:1/setup.exe\": "))
      << refused.error().text();

  Status noFolder = downloadToFile(server.url("/setup.exe"), dir.file("missing/x.exe"), 5s);
  ASSERT_FALSE(noFolder);
  EXPECT_TRUE(noFolder.error().text().starts_with("open ")) << noFolder.error().text();
}

}  // namespace
}  // namespace tessaril::check
