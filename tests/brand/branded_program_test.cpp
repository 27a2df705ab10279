// A branded copy of a program fetches from the branded host within the branded time-outs, and an
// unbranded one fetches nothing. The probe (probe.cpp) stands in for the program: the same
// settings area read the same way at start-up, the same App; it is branded with the tool's own
// code, then run as a process of its own. The same test runs on Linux and under Wine.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <span>
#include <string>

#include "crypto/sha256.hpp"
#include "publish/brand.hpp"
#include "publish/publish.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/process.hpp"
#include "support/test_ca.hpp"

namespace tessaril {
namespace {

using namespace std::chrono_literals;

// The probe's output with "\n" line ends, whatever the C runtime wrote.
std::string lines(std::string text) {
  std::erase(text, '\r');
  return text;
}

// Holds stalled handlers until the test is over, so the server can stop.
class Gate {
 public:
  ~Gate() { open(); }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 60s, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

class BrandedProgram : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::HttpServer server{test::HttpServer::Tls::On};
  Gate gate;  // declared after the server: opened before it stops
  std::atomic<bool> stallManifest{false}, stallFile{false};

  void SetUp() override {
    server.routes().Get("/releases/manifest.json", [this](const auto&, auto& res) {
      if (stallManifest) gate.wait();
      crypto::Sha256 sha;
      sha.update(std::as_bytes(std::span(std::string_view("a mod"))));
      res.set_content(R"({"version":"9","files":[{"path":"a.jar","url":")" +
                          server.url("/files/a.jar") + R"(","sha256":")" +
                          crypto::digestText(sha.finish()) + R"("}]})",
                      "application/octet-stream");
    });
    server.routes().Get("/files/a.jar", [this](const auto&, auto& res) {
      if (stallFile) gate.wait();
      res.set_content("a mod", "application/octet-stream");
    });
    server.start();
  }

  // A copy of the probe with these settings (none: the probe as built).
  std::string copy(const std::string& name, const settings::ReleaseSettings* s) {
    Result<publish::ProgramImage> image = publish::readProgram(TESSARIL_BRAND_PROBE);
    EXPECT_TRUE(image) << image.error().text();
    if (!image) return "";
    EXPECT_EQ(image->settings.origin, settings::Origin::None);
    const std::string path = dir / name;
    const std::string bytes = s ? publish::brandedBytes(*image, *s) : image->bytes;
    Status written = publish::writeNewFile(path, bytes, 0755, false);
    EXPECT_TRUE(written) << written.error().text();
    return path;
  }

  std::string run(const std::string& program) {
    const std::string log = program + ".log";
    test::ChildProcess child({program, test::TestCa::shared().rootFile(), dir / "a.jar"}, log);
    EXPECT_EQ(child.waitExit(120s), 0);
    return lines(test::readFile(log).value_or(""));
  }

  settings::ReleaseSettings branded(std::uint32_t manifestTimeout, std::uint32_t fileTimeout) {
    settings::ReleaseSettings s;
    s.origin = settings::Origin::Branded;
    s.releaseHost = "127.0.0.1:" + std::to_string(server.port());
    s.manifestTimeoutSeconds = manifestTimeout;
    s.fileTimeoutSeconds = fileTimeout;
    return s;
  }
};

TEST_F(BrandedProgram, UnbrandedFetchesNothing) {
  const std::string out = run(copy("unbranded.exe", nullptr));
  EXPECT_NE(out.find("manifest: impossible de télécharger le manifest: aucun hôte de publication "
                     "configuré"),
            std::string::npos)
      << out;
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(BrandedProgram, FetchesFromTheBrandedHost) {
  const auto s = branded(30, 120);
  const std::string out = run(copy("branded.exe", &s));
  EXPECT_NE(out.find("url: https://127.0.0.1:" + std::to_string(server.port()) +
                     "/releases/manifest.json\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("manifest: version 9\ndownload: ok\n"), std::string::npos) << out;
  EXPECT_EQ(test::readFile(dir / "a.jar"), "a mod");
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[0].path, "/releases/manifest.json");
  EXPECT_EQ(server.requests()[1].path, "/files/a.jar");
}

// An area edited by hand, with a host the rule refuses, is read as no host at all: the program
// fetches nothing rather than "/x?/releases/manifest.json" or another address than it shows.
TEST_F(BrandedProgram, AHostTheRuleRefusesIsNoHost) {
  const std::string port = std::to_string(server.port());
  int n = 0;
  for (const std::string& host : {"127.0.0.1:" + port + "/x?", "0x7f000001:" + port}) {
    SCOPED_TRACE(host);
    auto s = branded(30, 120);
    s.releaseHost = host;
    const std::string out = run(copy("edited-" + std::to_string(++n) + ".exe", &s));
    EXPECT_NE(out.find("url: \nmanifest: impossible de télécharger le manifest: aucun hôte de "
                       "publication configuré"),
              std::string::npos)
        << out;
  }
  EXPECT_TRUE(server.requests().empty());
}

// The client's time-out message names the limit it ran out of: the branded one.
TEST_F(BrandedProgram, UsesTheBrandedTimeouts) {
  stallManifest = true;
  const auto quickManifest = branded(1, 120);
  const std::string manifestOut = run(copy("manifest-1s.exe", &quickManifest));
  EXPECT_NE(manifestOut.find("request timed out after 1s (Client.Timeout exceeded while awaiting "
                             "headers)"),
            std::string::npos)
      << manifestOut;

  stallManifest = false;
  stallFile = true;
  const auto quickFile = branded(30, 2);
  const std::string fileOut = run(copy("file-2s.exe", &quickFile));
  EXPECT_NE(fileOut.find("manifest: version 9\n"), std::string::npos) << fileOut;
  EXPECT_NE(fileOut.find("request timed out after 2s"), std::string::npos) << fileOut;
}

// A program built with the release settings (built_probe.cmake) carries them in the same area:
// read the same way, used the same way, and not branded again.
TEST(BuiltForAHost, CarriesItsSettingsAsABrandedCopyDoes) {
  Result<publish::ProgramImage> image = publish::readProgram(TESSARIL_BRAND_PROBE_BUILT);
  ASSERT_TRUE(image) << image.error().text();
  const settings::ReleaseSettings& s = image->settings;
  EXPECT_EQ(s.origin, settings::Origin::Build);
  EXPECT_EQ(s.releaseHost, "127.0.0.1:9");
  EXPECT_EQ(s.manifestTimeoutSeconds, 45u);
  EXPECT_EQ(s.fileTimeoutSeconds, 600u);
  EXPECT_EQ(s.publicKey, "RWQNJj3SdDEItIJK+5DzDq/vOKjLFG1WjBG7YfSh+RprAETcth+ZNSMB");
  Status brandable = publish::checkBrandable(*image);
  ASSERT_FALSE(brandable);
  EXPECT_EQ(brandable.error().text(),
            "programme déjà marqué (à la construction, hôte 127.0.0.1:9): partez du programme non "
            "marqué de la release");

  test::TempDir dir;
  const std::string log = dir / "built.log";
  {
    test::ChildProcess child(
        {TESSARIL_BRAND_PROBE_BUILT, test::TestCa::shared().rootFile(), dir / "a.jar"}, log);
    EXPECT_EQ(child.waitExit(120s), 0);
  }
  const std::string out = lines(test::readFile(log).value_or(""));
  EXPECT_NE(out.find("url: https://127.0.0.1:9/releases/manifest.json\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("manifest: impossible de télécharger le manifest: Get "), std::string::npos)
      << out;
}

}  // namespace
}  // namespace tessaril
