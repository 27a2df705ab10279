// `tessaril-publish check-host` against a local HTTPS release server: the manifest judged by the
// program's own fetch and rules, every listed file fetched and hashed, the exit status a player's
// run would earn, and nothing written anywhere.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "app/release_rules.hpp"
#include "crypto/minisign.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/socket.hpp"
#include "support/test_ca.hpp"
#include "tool.hpp"

namespace tessaril::publish {
namespace {
namespace stdfs = std::filesystem;
namespace minisign = crypto::minisign;

using test::readFile;
using test::TempDir;

constexpr std::int64_t kDay = 86400;

class CheckHost : public ::testing::Test {
 protected:
  TempDir dir;
  test::HttpServer server{test::HttpServer::Tls::On};
  minisign::SecretKey key = *minisign::generateKey();
  std::string pub = dir.write("tessaril.pub", minisign::publicKeyFile(key.publicPart()));
  std::string sec = dir.write("tessaril.key", *minisign::secretKeyFile(key, std::nullopt));
  std::string manifestText;
  std::mutex mu;
  std::map<std::string, std::string> served;  // path -> body; absent: 404

  void SetUp() override {
    server.routes().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      auto it = served.find(req.path);
      if (it == served.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    server.start();
    put("/files/a.jar", "a mod");
    put("/files/sub/b.jar", "b mod");
    manifestText = R"({"version":"1.0","files":[)"
                   R"({"path":"a.jar","url":")" +
                   server.url("/files/a.jar") + R"(","sha256":")" + sha("a mod") +
                   R"("},{"path":"sub/b.jar","url":")" + server.url("/files/sub/b.jar") +
                   R"(","sha256":")" + sha("b mod") + R"("}]})";
    put("/releases/manifest.json", manifestText);
    signAt(std::time(nullptr));
  }

  void put(const std::string& path, std::string body) {
    std::lock_guard lock(mu);
    served[path] = std::move(body);
  }
  void drop(const std::string& path) {
    std::lock_guard lock(mu);
    served.erase(path);
  }
  void signAt(std::int64_t when) {
    const std::string comment =
        "timestamp:" + std::to_string(when) + "\tfile:manifest.json\tversion:1.0";
    put("/releases/manifest.json.minisig",
        *minisign::sign(
            key, {reinterpret_cast<const std::uint8_t*>(manifestText.data()), manifestText.size()},
            comment));
  }

  // The tool with the test's authority as one more root, and its own empty APPDATA and HOME,
  // which must stay empty.
  ToolRun check(const std::string& args) {
    const std::string appdata = dir / "appdata", home = dir / "home";
    stdfs::create_directories(appdata);
    stdfs::create_directories(home);
    ToolRun r = runProgram(
        "APPDATA=" + q(appdata) + " HOME=" + q(home) + " " + std::string(TESSARIL_PUBLISH_EXE),
        "check-host " + args + " --extra-root " + q(test::TestCa::shared().rootFile()));
    EXPECT_TRUE(stdfs::is_empty(appdata) && stdfs::is_empty(home));
    return r;
  }
  std::string host() const { return "https://127.0.0.1:" + std::to_string(server.port()); }
  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const test::SeenRequest& r : server.requests()) out.push_back(r.path);
    return out;
  }
};

TEST_F(CheckHost, AReleaseThatIsAllRight) {
  ToolRun r = check(host() + " --public-key " + q(pub) + " --max-age 30");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("manifest    " + host() +
                       "/releases/manifest.json: version 1.0, 2 "
                       "fichier(s)\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("signature   ok, clé " + minisign::keyIdText(key.id) + ", signée le "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("; âge maximal 30 jours: à signer de nouveau avant le "), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("ok          a.jar\nok          sub/b.jar\n2 fichier(s) listé(s), 0 "
                       "problème\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(paths(),
            (std::vector<std::string>{"/releases/manifest.json", "/releases/manifest.json.minisig",
                                      "/files/a.jar", "/files/sub/b.jar"}));
  // Without a key nothing is asked of the signature; a trailing slash is the same host.
  ToolRun unsignedRun = check(host() + "/");
  EXPECT_EQ(unsignedRun.status, 0) << unsignedRun.out;
  EXPECT_NE(unsignedRun.out.find("signature   non demandée (pas de clé publique)"),
            std::string::npos)
      << unsignedRun.out;
}

TEST_F(CheckHost, EachFileThatAPlayerCouldNotGetIsNamed) {
  const test::ClosedPort closed;
  manifestText.insert(manifestText.size() - 2, R"(,{"path":"gone.jar","url":")" +
                                                   server.url("/files/gone.jar") +
                                                   R"(","sha256":"00"},{"path":"far.jar","url":")" +
                                                   closed.url("/far.jar") + R"(","sha256":"00"})");
  put("/releases/manifest.json", manifestText);
  signAt(std::time(nullptr));
  put("/files/sub/b.jar", "b mod, changed on the host");
  ToolRun r = check(host() + " --public-key " + q(pub));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("ok          a.jar\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("différent   sub/b.jar: SHA-256 " + sha("b mod, changed on the host") +
                       " au lieu de " + sha("b mod") + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("HTTP        gone.jar: 404 Not Found\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("injoignable far.jar: Get \"" + closed.url("/far.jar") + "\": "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("4 fichier(s) listé(s), 3 problème(s)"), std::string::npos) << r.out;
}

TEST_F(CheckHost, ARetiredPathAPlayerWouldRefuseIsNamed) {
  manifestText.insert(manifestText.size() - 1, R"(,"retired":[{"path":"old.jar","sha256":"00"},)"
                                               R"({"path":"../outside.jar","sha256":"00"}])");
  put("/releases/manifest.json", manifestText);
  signAt(std::time(nullptr));
  ToolRun r = check(host() + " --public-key " + q(pub));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("version 1.0, 2 fichier(s), 2 retiré(s)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("refusé      retiré ../outside.jar: chemin dangereux dans manifest: "
                       "../outside.jar\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("old.jar"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("2 fichier(s) listé(s), 1 problème(s)"), std::string::npos) << r.out;
}

TEST_F(CheckHost, AMissingSignatureFailsAsItWouldForAPlayer) {
  drop("/releases/manifest.json.minisig");
  ToolRun r = check(host() + " --public-key " + q(pub));
  EXPECT_EQ(r.status, 1) << r.out;
  const std::string why =
      "signature du manifest invalide: absente, le serveur répond 404 Not Found";
  EXPECT_NE(r.out.find("refusé      manifest " + host() + "/releases/manifest.json: " + why),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Un joueur verrait « Erreur: " + why + " »"), std::string::npos) << r.out;
  // As for a player, no file is asked for.
  EXPECT_EQ(paths(), (std::vector<std::string>{"/releases/manifest.json",
                                               "/releases/manifest.json.minisig"}));
}

// Signed ten days ago: good for a program without a maximum age, stale for one of a week, judged
// from the options or from a program branded so; signed again, fresh.
TEST_F(CheckHost, AStaleSignatureIsJudgedByTheMaximumAge) {
  const std::int64_t signedAt = std::time(nullptr) - 10 * kDay;
  signAt(signedAt);
  const std::string stale = "manifest expiré: signé le " + utcDate(signedAt) +
                            ", plus de 7 jours avant la date de cet ordinateur (";
  EXPECT_EQ(check(host() + " --public-key " + q(pub)).status, 0);
  ToolRun byOptions = check(host() + " --public-key " + q(pub) + " --max-age 7");
  EXPECT_EQ(byOptions.status, 1) << byOptions.out;
  EXPECT_NE(byOptions.out.find("Un joueur verrait « Erreur: " + stale), std::string::npos)
      << byOptions.out;

  const std::string program = dir / "tessaril";
  ToolRun branded = runTool("brand " + q(TESSARIL_PROGRAM_LINUX) +
                            " --host 127.0.0.1:" + std::to_string(server.port()) +
                            " --public-key " + q(pub) + " --max-age 7 --output " + q(program));
  ASSERT_EQ(branded.status, 0) << branded.out;
  ToolRun byProgram = check("--program " + q(program));
  EXPECT_EQ(byProgram.status, 1) << byProgram.out;
  EXPECT_NE(byProgram.out.find("Un joueur verrait « Erreur: " + stale), std::string::npos)
      << byProgram.out;

  const std::string local = dir.write("manifest.json", manifestText);
  ASSERT_EQ(runTool("sign " + q(local) + " --sign " + q(sec)).status, 0);
  put("/releases/manifest.json.minisig", *readFile(local + ".minisig"));
  ToolRun fresh = check("--program " + q(program));
  EXPECT_EQ(fresh.status, 0) << fresh.out;
  EXPECT_NE(fresh.out.find("; âge maximal 7 jours: à signer de nouveau avant le "),
            std::string::npos)
      << fresh.out;
}

TEST_F(CheckHost, RefusesWhatItCannotCheck) {
  const std::string unbranded = dir / "unbranded";
  stdfs::copy_file(TESSARIL_PROGRAM_LINUX, unbranded);
  struct Case {
    std::string args;
    int status;
    std::string part;
  };
  const Case cases[] = {
      {host() + " --max-age 7", 1, "--max-age demande une clé publique"},
      {host() + " --public-key " + q(pub) + " --max-age 0", 1,
       "--max-age attend un nombre de jours de 1 à 3650"},
      {"http://127.0.0.1:1", 2,
       "check-host attend https://<hôte[:port]>, pas \"http://127.0.0.1:1\""},
      {"https://127.0.0.1:1/pack", 1, "sans chemin"},
      {"--program " + q(unbranded), 1, "programme non marqué: aucun hôte de publication"},
      {"--program " + q(unbranded) + " --max-age 7", 2, "check-host --program prend l'hôte"},
      {"", 2, "check-host attend https://<hôte[:port]>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ToolRun r = check(c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.part), std::string::npos) << r.out;
  }
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace tessaril::publish
