// A program that carries a public key: the manifest is taken only with a valid minisign
// signature fetched from beside it, prehashed, whose trusted comment names this file and this
// version, and every refusal ends the run before anything is downloaded or written. A program
// without a key asks for no signature; one without a release host asks for nothing at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/release_settings.hpp"
#include "crypto/base64.hpp"
#include "crypto/blake2b.hpp"
#include "crypto/minisign.hpp"
#include "support/files.hpp"
#include "support/matchers.hpp"
#include "sync_helpers.hpp"

namespace tessaril {
namespace {

namespace minisign = crypto::minisign;

std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class SignedManifest : public ::testing::Test {
 protected:
  test::TempDir appdata;
  test::ScopedEnv env{"APPDATA", appdata.path().c_str()};
  test::PathServer server;
  minisign::SecretKey key = *minisign::generateKey();
  std::string manifest;

  void SetUp() override {
    server.put("/files/a.jar", "new content");
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    files.push_back({{"path", "a.jar"},
                     {"url", server.url("/files/a.jar")},
                     {"sha256", test::sha256Hex("new content")}});
    manifest = nlohmann::ordered_json{{"version", "7"}, {"files", files}}.dump();
    server.put("/releases/manifest.json", manifest);
    // A player's folder with an older a.jar, which no refused run may touch.
    test::writeFile(mods() + "/a.jar", "old content");
  }

  std::string mods() const { return appdata.path() + "/.minecraft/mods"; }

  std::string signatureOf(const std::string& data, const minisign::SecretKey& by,
                          const std::string& comment = "timestamp:1\tversion:7") {
    return *minisign::sign(by, bytes(data), comment);
  }

  AppConfig config(const minisign::PublicKey& trusted) {
    AppConfig c = test::testConfig(server.url("/releases/manifest.json"));
    c.manifestPublicKey = minisign::publicKeyBase64(trusted);
    return c;
  }

  std::string run(AppConfig c) {
    App app(std::move(c));
    return app.UpdateMods();
  }
};

TEST_F(SignedManifest, AValidSignatureLetsTheRunGoOn) {
  server.put("/releases/manifest.json.minisig", signatureOf(manifest, key));
  App app(config(key.publicPart()));
  auto loaded = app.LoadManifest();
  ASSERT_THAT(loaded, test::IsOk());
  EXPECT_EQ(loaded->Version, "7");
  EXPECT_EQ(run(config(key.publicPart())), "Mise à jour terminée");
  EXPECT_EQ(test::readFile(mods() + "/a.jar"), "new content");
  EXPECT_EQ(server.hits("/releases/manifest.json.minisig"), 2);
}

TEST_F(SignedManifest, WithoutAKeyNoSignatureIsAskedFor) {
  EXPECT_EQ(run(test::testConfig(server.url("/releases/manifest.json"))), "Mise à jour terminée");
  EXPECT_EQ(server.hits("/releases/manifest.json.minisig"), 0);
}

TEST_F(SignedManifest, EveryBadSignatureEndsTheRunWithNothingWritten) {
  const std::string good = signatureOf(manifest, key);
  const minisign::SecretKey other = *minisign::generateKey();
  auto replaceLine = [&](int n, const std::string& line) {
    std::size_t from = 0;
    for (int i = 0; i < n; ++i) from = good.find('\n', from) + 1;
    return good.substr(0, from) + line + good.substr(good.find('\n', from));
  };
  std::string unknownAlgorithm;
  {
    const std::size_t from = good.find('\n') + 1;
    auto raw = *crypto::base64Decode(good.substr(from, good.find('\n', from) - from));
    raw[0] = 'Q';
    raw[1] = 'Z';
    unknownAlgorithm = replaceLine(1, crypto::base64Encode(raw));
  }
  struct Case {
    const char* name;
    std::string manifest;  // served in place of the signed one when not empty
    std::string signature;
    int status;  // the signature's
    std::string cause;
  };
  std::string tampered = manifest;
  tampered[tampered.find("7")] = '8';
  const Case cases[] = {
      {"a manifest byte changed", tampered, good, 200, "ne correspond pas au contenu"},
      {"the trusted comment changed", "", replaceLine(2, "trusted comment: timestamp:1\tversion:8"),
       200, "commentaire de confiance altéré"},
      {"another key", "", signatureOf(manifest, other), 200,
       "faite avec une autre clé (" + minisign::keyIdText(other.id) + " au lieu de " +
           minisign::keyIdText(key.id) + ")"},
      {"no signature", "", "", 404, "absente, le serveur répond 404 Not Found"},
      {"empty", "", "", 200, "mal formée: fichier vide"},
      {"truncated", "", good.substr(0, 100), 200, "mal formée: moins de quatre lignes"},
      {"garbage", "", "\x89PNG\r\n\x1a\n not a signature at all", 200,
       "mal formée: moins de quatre lignes"},
      {"bad base64", "", replaceLine(1, "RUQ!!!!"), 200, "mal formée: base64 invalide"},
      {"unknown algorithm", "", unknownAlgorithm, 200, "mal formée: algorithme inconnu QZ"},
      {"1 MiB", "", std::string(1 << 20, 'x'), 200,
       "mal formée: plus de 16384 octets, bien plus qu'une signature"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.put("/releases/manifest.json", c.manifest.empty() ? manifest : c.manifest);
    server.put("/releases/manifest.json.minisig", c.signature, c.status,
               c.status == 200 ? "OK" : "Not Found");
    EXPECT_EQ(run(config(key.publicPart())), "Erreur: signature du manifest invalide: " + c.cause);
    EXPECT_EQ(test::readFile(mods() + "/a.jar"), "old content");
    EXPECT_EQ(test::listDir(mods()), std::vector<std::string>{"a.jar"});
  }
  EXPECT_EQ(server.hits("/files/a.jar"), 0);
}

// An "ED" signature relabelled "Ed" verifies as a legacy signature of the manifest's BLAKE2b-512,
// which the host then serves as the manifest.
TEST_F(SignedManifest, ADowngradedSignatureIsRefused) {
  const std::string good = signatureOf(manifest, key, "timestamp:1\tfile:manifest.json");
  const std::size_t from = good.find('\n') + 1, to = good.find('\n', from);
  auto raw = *crypto::base64Decode(good.substr(from, to - from));
  ASSERT_EQ(raw[1], 'D');
  raw[1] = 'd';
  const std::string downgraded = good.substr(0, from) + crypto::base64Encode(raw) + good.substr(to);
  const crypto::Blake2b512 hash = crypto::blake2b512(bytes(manifest));
  const std::string hashed(hash.begin(), hash.end());
  // What a legacy signature is: the hash's own signature, which verifies.
  Result<minisign::Signature> parsed = minisign::parseSignature(downgraded);
  ASSERT_THAT(parsed, test::IsOk());
  ASSERT_TRUE(minisign::verify(key.publicPart(), bytes(hashed), *parsed));

  server.put("/releases/manifest.json", hashed);
  server.put("/releases/manifest.json.minisig", downgraded);
  EXPECT_EQ(run(config(key.publicPart())),
            "Erreur: signature du manifest invalide: signature ancienne (non préhachée) refusée");
  EXPECT_EQ(test::readFile(mods() + "/a.jar"), "old content");
  EXPECT_EQ(server.hits("/files/a.jar"), 0);
}

// Files signed with the right key but not for this place: another file, another release, or a
// comment that does not read. One program goes through them all and still updates at the end.
TEST_F(SignedManifest, ACommentThatDoesNotFitRefusesTheRunWithNothingWritten) {
  const std::string invalid = "Erreur: signature du manifest invalide: ";
  const std::string unreadable = invalid + "commentaire de confiance illisible: ";
  const std::pair<const char*, std::string> cases[] = {
      {"timestamp:1700000000\tfile:other.json\thashed",
       invalid + "signée pour other.json, pas pour manifest.json"},
      {"timestamp:1\tfile:manifest.json\tversion:6-old",
       invalid + "signée pour la version 6-old, le manifest dit 7"},
      {"file:manifest.json\tversion:7\tfile:manifest.json", unreadable + "file: deux fois"},
      {"version:7\tversion:8", unreadable + "version: deux fois"},
      {"timestamp:1\ttimestamp:1", unreadable + "timestamp: deux fois"},
      {"timestamp:1 days\tversion:7",
       unreadable + "timestamp: pas un nombre de secondes écrit en chiffres"},
      {"file:\tversion:7", invalid + "signée pour , pas pour manifest.json"},
      {"version:", invalid + "signée pour la version , le manifest dit 7"},
      {"file:manifest.json \tversion:7",
       invalid + "signée pour manifest.json , pas pour manifest.json"},
      {"version:7 ", invalid + "signée pour la version 7 , le manifest dit 7"},
  };
  App app(config(key.publicPart()));
  for (const auto& [comment, refusal] : cases) {
    SCOPED_TRACE(comment);
    server.put("/releases/manifest.json.minisig", signatureOf(manifest, key, comment));
    EXPECT_EQ(app.UpdateMods(), refusal);
    EXPECT_EQ(test::listDir(mods()), std::vector<std::string>{"a.jar"});
    EXPECT_EQ(test::readFile(mods() + "/a.jar"), "old content");
  }
  EXPECT_EQ(server.hits("/files/a.jar"), 0);
  server.put("/releases/manifest.json.minisig",
             signatureOf(manifest, key, "timestamp:1\tfile:manifest.json\tversion:7"));
  EXPECT_EQ(app.UpdateMods(), "Mise à jour terminée");
  EXPECT_EQ(test::readFile(mods() + "/a.jar"), "new content");
}

TEST_F(SignedManifest, AProgramKeyThatDoesNotReadRefusesEverything) {
  server.put("/releases/manifest.json.minisig", signatureOf(manifest, key));
  AppConfig c = config(key.publicPart());
  c.manifestPublicKey = "RWQ-not-a-key";
  EXPECT_EQ(run(c),
            "Erreur: signature du manifest invalide: clé publique illisible: base64 invalide");
  EXPECT_EQ(server.hits("/files/a.jar"), 0);
}

TEST(UnbrandedProgram, EndsBeforeAnyRequest) {
  test::TempDir appdata;
  test::ScopedEnv env{"APPDATA", appdata.path().c_str()};
  // The settings of a program built without a release host, as its area holds them.
  const settings::ReleaseSettings none;
  const auto area = settings::encodeArea(none);
  auto decoded = settings::decodeArea(area);
  ASSERT_THAT(decoded, test::IsOk());
  App app(settings::appConfig(*decoded));
  EXPECT_EQ(app.config().manifestUrl, "");
  auto context = std::make_shared<test::RecordingContext>();
  app.startupHook()(context);
  const std::string want =
      "Erreur: impossible de télécharger le manifest: aucun hôte de publication configuré";
  EXPECT_EQ(app.UpdateMods(), want);
  EXPECT_EQ(context->progress().back(), (std::pair<long long, std::string>{0, want}));
  EXPECT_TRUE(test::listDir(appdata.path()).empty());
}

}  // namespace
}  // namespace tessaril
