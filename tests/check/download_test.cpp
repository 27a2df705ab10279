#include "check/download.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/error.hpp"
#include "support/http_server.hpp"

namespace tessaril::check {
namespace {

using namespace std::chrono_literals;

TEST(InstallerDownload, HandsTheBodyOverOrFailsWithTheStatus) {
  const std::string body(300000, 'x');
  test::HttpServer server;
  server.routes().Get("/setup.exe", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  server.routes().Get("/gone.exe",
                      [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  server.start();

  std::string got;
  const BlockSink keep = [&](std::span<const std::byte> block) -> Status {
    got.append(reinterpret_cast<const char*>(block.data()), block.size());
    return {};
  };
  ASSERT_TRUE(downloadTo(server.url("/setup.exe"), keep, 5s));
  EXPECT_EQ(got, body);

  got.clear();
  Status missing = downloadTo(server.url("/gone.exe"), keep, 5s);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "Get \"" + server.url("/gone.exe") + "\": 404 Not Found");
  EXPECT_EQ(got, "");

  Status refused = downloadTo("http://127.0.0.1:1/setup.exe", keep, 5s);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text().starts_with("Get \"http://127.0.0.1:1/setup.exe\": "))
      << refused.error().text();

  // The file's own failure ends the download with it.
  Status full = downloadTo(
      server.url("/setup.exe"),
      [](std::span<const std::byte>) -> Status { return Error("write x: disk full"); }, 5s);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().text(), "write x: disk full");
}

}  // namespace
}  // namespace tessaril::check
