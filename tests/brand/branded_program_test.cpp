// A branded copy of a program fetches from the branded host within the branded time-outs, judges
// its signed manifest by the branded key and maximum age, and an unbranded one fetches nothing. The
// probe (child/probe.cpp) stands in for the program: the same settings area read the same way at
// start-up, the same App; it is branded with the tool's own code, then run as a process of its own.
// The same test runs on Linux and under Wine.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <span>
#include <string>

#include "app/release_rules.hpp"
#include "crypto/minisign.hpp"
#include "crypto/sha256.hpp"
#include "publish/brand.hpp"
#include "publish/publish.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/matchers.hpp"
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
  std::mutex signatureMu;
  std::string signature;  // served beside the manifest; empty: 404

  std::string manifestBody() const {
    crypto::Sha256 sha;
    sha.update(std::as_bytes(std::span(std::string_view("a mod"))));
    return R"({"version":"9","files":[{"path":"a.jar","url":")" + server.url("/files/a.jar") +
           R"(","sha256":")" + crypto::digestText(sha.finish()) + R"("}]})";
  }

  void SetUp() override {
    server.routes().Get("/releases/manifest.json", [this](const auto&, auto& res) {
      if (stallManifest) gate.wait();
      res.set_content(manifestBody(), "application/octet-stream");
    });
    server.routes().Get("/releases/manifest.json.minisig", [this](const auto&, auto& res) {
      std::lock_guard lock(signatureMu);
      if (signature.empty())
        res.status = 404;
      else
        res.set_content(signature, "application/octet-stream");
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

  // The manifest's signature with this trusted comment: made by Debian's minisign where the test
  // can run it, otherwise by the tool's own signer, which signs any comment alike.
  std::string signedWith(const crypto::minisign::SecretKey& key, const std::string& comment) {
    const std::string body = manifestBody();
    if (const std::string minisign = TESSARIL_MINISIGN; !minisign.empty()) {
      const std::string keyFile = dir / "signer.key", file = dir / "signed.json",
                        sigFile = dir / "signed.json.minisig";
      test::writeFile(keyFile, *crypto::minisign::secretKeyFile(key, std::nullopt));
      test::writeFile(file, body);
      test::ChildProcess signer(
          {minisign, "-S", "-s", keyFile, "-m", file, "-x", sigFile, "-t", comment},
          dir / "minisign.log");
      EXPECT_EQ(signer.waitExit(60s), 0) << test::readFile(dir / "minisign.log").value_or("");
      return test::readFile(sigFile).value_or("");
    }
    return *crypto::minisign::sign(
        key, {reinterpret_cast<const std::uint8_t*>(body.data()), body.size()}, comment);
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

// Signatures made at chosen times, judged by copies branded with a key, with and without a maximum
// age. Each refusal comes before anything is fetched but the manifest and its signature.
TEST_F(BrandedProgram, JudgesTheAgeOfItsSignedManifest) {
  constexpr std::int64_t kDay = 86400;
  const crypto::minisign::SecretKey key = *crypto::minisign::generateKey();
  auto s = branded(30, 120);
  s.publicKey = crypto::minisign::publicKeyBase64(key.publicPart());
  s.maxAgeDays = 7;
  const std::string weekly = copy("weekly.exe", &s);
  s.maxAgeDays = 0;
  const std::string keyOnly = copy("key-only.exe", &s);

  const std::int64_t now = std::time(nullptr);
  auto at = [](std::int64_t t) { return "timestamp:" + std::to_string(t); };
  const std::string named = "\tfile:manifest.json\tversion:9";
  const std::string invalid = "manifest: signature du manifest invalide: ";
  struct Case {
    const char* name;
    std::string program, comment, want;
  };
  const Case cases[] = {
      {"older than the maximum age", weekly, at(now - 8 * kDay) + named,
       "manifest: manifest expiré: signé le " + utcDate(now - 8 * kDay) +
           ", plus de 7 jours avant la date de cet ordinateur ("},
      {"more than a day ahead", weekly, at(now + 2 * kDay) + named,
       "manifest: manifest daté du futur: signé le " + utcDate(now + 2 * kDay) +
           ", après la date de cet ordinateur ("},
      {"past its expiry", keyOnly, at(now - 3600) + named + "\texpires:" + std::to_string(now - 60),
       "manifest: manifest expiré le " + utcDate(now - 60) + " (date de cet ordinateur: "},
      {"undated", weekly, "file:manifest.json\tversion:9",
       invalid + "commentaire de confiance sans date\n"},
      {"unreadable", weekly, at(now) + "\t" + at(now) + named,
       invalid + "commentaire de confiance illisible: timestamp: deux fois\n"},
      {"another version", keyOnly, at(now) + "\tfile:manifest.json\tversion:8",
       invalid + "signée pour la version 8, le manifest dit 9\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(signatureMu);
      signature = signedWith(key, c.comment);
    }
    const std::size_t before = server.requests().size();
    const std::string out = run(c.program);
    EXPECT_NE(out.find(c.want), std::string::npos) << out;
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), before + 2);
    EXPECT_EQ(seen[before].path, "/releases/manifest.json");
    EXPECT_EQ(seen[before + 1].path, "/releases/manifest.json.minisig");
    EXPECT_FALSE(test::readFile(dir / "a.jar"));
  }

  // Signed an hour ago: taken, within the week and without an expiry.
  {
    std::lock_guard lock(signatureMu);
    signature = signedWith(key, at(now - 3600) + named);
  }
  const std::string out = run(weekly);
  EXPECT_NE(out.find("manifest: version 9\ndownload: ok\n"), std::string::npos) << out;
  EXPECT_EQ(test::readFile(dir / "a.jar"), "a mod");
}

// A program built with the release settings (built_probe.cmake) carries them in the same area:
// read the same way, used the same way, and not branded again.
TEST(BuiltForAHost, CarriesItsSettingsAsABrandedCopyDoes) {
  Result<publish::ProgramImage> image = publish::readProgram(TESSARIL_BRAND_PROBE_BUILT);
  ASSERT_THAT(image, test::IsOk());
  const settings::ReleaseSettings& s = image->settings;
  EXPECT_EQ(s.origin, settings::Origin::Build);
  EXPECT_EQ(s.releaseHost, "127.0.0.1:9");
  EXPECT_EQ(s.manifestTimeoutSeconds, 45u);
  EXPECT_EQ(s.fileTimeoutSeconds, 600u);
  EXPECT_EQ(s.publicKey, "RWQNJj3SdDEItIJK+5DzDq/vOKjLFG1WjBG7YfSh+RprAETcth+ZNSMB");
  EXPECT_EQ(s.maxAgeDays, 14u);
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
