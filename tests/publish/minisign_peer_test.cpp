// Signed releases against Debian's minisign, both ways: what minisign signs, the tool and the
// program accept; what the tool signs, `minisign -V` accepts; and each reads the other's secret
// keys, encrypted with a password or not.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/app.hpp"
#include "crypto/minisign.hpp"
#include "support/files.hpp"
#include "support/matchers.hpp"
#include "support/raw_server.hpp"
#include "tool.hpp"

namespace tessaril::publish {
namespace {
namespace stdfs = std::filesystem;

using test::readFile;
using test::TempDir;
using test::writeFile;

class MinisignPeer : public ::testing::Test {
 protected:
  TempDir dir;
  std::string release = dir / "release";
  std::string manifest = dir / "manifest.json";

  void SetUp() override { writeFile(release + "/a.jar", "a mod"); }

  ToolRun publish(const std::string& secretKey, const std::string& password = "") {
    return runTool(q(release) + " --base-url https://cdn.example/p --version 3.1 --output " +
                       q(manifest) + " --sign " + q(secretKey),
                   password);
  }

  ToolRun minisignVerify(const std::string& publicKey) {
    return runProgram("minisign", "-V -p " + q(publicKey) + " -m " + q(manifest));
  }

  Result<Manifest> load(const std::string& publicKeyFile) {
    return loadSigned(manifest, publicKeyFile);
  }
};

TEST_F(MinisignPeer, SignedByMinisignIsAccepted) {
  const std::string pub = dir / "peer.pub", sec = dir / "peer.key";
  ToolRun keys = runProgram("minisign", "-G -W -p " + q(pub) + " -s " + q(sec));
  ASSERT_EQ(keys.status, 0) << keys.out;
  ASSERT_EQ(runTool(q(release) + " --base-url https://cdn.example/p --version 3.1 --output " +
                    q(manifest))
                .status,
            0);
  ToolRun signedRun =
      runProgram("minisign", "-S -s " + q(sec) + " -m " + q(manifest) + " -t 'version:3.1'");
  ASSERT_EQ(signedRun.status, 0) << signedRun.out;

  ToolRun check = runTool("--check " + q(manifest) + " " + q(release) + " --public-key " + q(pub));
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_NE(check.out.find("ok         signature"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("commentaire de confiance: version:3.1"), std::string::npos)
      << check.out;
  Result<Manifest> loaded = load(pub);
  ASSERT_THAT(loaded, test::IsOk());
  EXPECT_EQ(loaded->Version, "3.1");

  // And the tool signs with minisign's unencrypted key.
  ASSERT_EQ(publish(sec).status, 0);
  EXPECT_EQ(minisignVerify(pub).status, 0);
}

// minisign's own trusted comment ("timestamp:<t>\tfile:<name>\thashed") names the file it signed:
// the program takes it for manifest.json, and refuses another file signed with the same key and
// served in its place. minisign's legacy signatures (-l), which it still verifies, are refused.
TEST_F(MinisignPeer, TheProgramJudgesMinisignsCommentsAndRefusesItsLegacySignatures) {
  const std::string pub = dir / "peer.pub", sec = dir / "peer.key";
  ASSERT_EQ(runProgram("minisign", "-G -W -p " + q(pub) + " -s " + q(sec)).status, 0);
  ASSERT_EQ(runTool(q(release) + " --base-url https://cdn.example/p --version 3.1 --output " +
                    q(manifest))
                .status,
            0);
  ASSERT_EQ(runProgram("minisign", "-S -s " + q(sec) + " -m " + q(manifest)).status, 0);
  Result<Manifest> own = load(pub);
  ASSERT_THAT(own, test::IsOk());

  const std::string other = dir / "other.json";
  writeFile(other, R"({"version":"6-old","files":[]})");
  ASSERT_EQ(runProgram("minisign", "-S -s " + q(sec) + " -m " + q(other)).status, 0);
  const std::string published = *readFile(manifest);
  writeFile(manifest, *readFile(other));
  writeFile(manifest + ".minisig", *readFile(other + ".minisig"));
  Result<Manifest> swapped = load(pub);
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error().text(),
            "signature du manifest invalide: signée pour other.json, pas pour manifest.json");

  writeFile(manifest, published);
  ToolRun legacy = runProgram("minisign", "-S -l -s " + q(sec) + " -m " + q(manifest) +
                                              " -t 'timestamp:1\tfile:manifest.json\tversion:3.1'");
  ASSERT_EQ(legacy.status, 0) << legacy.out;
  EXPECT_EQ(minisignVerify(pub).status, 0);
  Result<Manifest> old = load(pub);
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error().text(),
            "signature du manifest invalide: signature ancienne (non préhachée) refusée");

  // The longest comment the tool's signer writes is one minisign verifies.
  const auto key = *crypto::minisign::parseSecretKey(*readFile(sec), "");
  const std::string text = *readFile(manifest);
  writeFile(manifest + ".minisig",
            *crypto::minisign::sign(
                key, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                std::string(8173, 'c')));
  ToolRun longest = minisignVerify(pub);
  EXPECT_EQ(longest.status, 0) << longest.out;
}

TEST_F(MinisignPeer, SignedByTheToolVerifiesWithMinisign) {
  const std::string pub = dir / "tessaril.pub", sec = dir / "tessaril.key";
  ToolRun keys = runTool("keygen --unencrypted --public-key " + q(pub) + " --secret-key " + q(sec));
  ASSERT_EQ(keys.status, 0) << keys.out;
  EXPECT_EQ(stdfs::status(sec).permissions() & stdfs::perms::all,
            stdfs::perms::owner_read | stdfs::perms::owner_write);
  ToolRun published = publish(sec);
  ASSERT_EQ(published.status, 0) << published.out;
  ToolRun verified = minisignVerify(pub);
  EXPECT_EQ(verified.status, 0) << verified.out;
  // The trusted comment holds the time, the file's name and the version.
  EXPECT_NE(verified.out.find("\tfile:manifest.json\tversion:3.1"), std::string::npos)
      << verified.out;
  EXPECT_NE(verified.out.find("Trusted comment: timestamp:"), std::string::npos) << verified.out;
  Result<Manifest> loaded = load(pub);
  EXPECT_TRUE(loaded) << loaded.error().text();

  // minisign signs with the tool's key too.
  writeFile(dir / "other.txt", "x");
  ToolRun bySec = runProgram("minisign", "-S -s " + q(sec) + " -m " + q(dir / "other.txt"));
  EXPECT_EQ(bySec.status, 0) << bySec.out;
}

// minisign's keys are encrypted with 1 GiB of scrypt by default; each side opens the other's.
TEST_F(MinisignPeer, EncryptedSecretKeysBothWays) {
  const std::string ourPub = dir / "ours.pub", ourSec = dir / "ours.key";
  ToolRun keys =
      runTool("keygen --public-key " + q(ourPub) + " --secret-key " + q(ourSec), "mot de passe");
  ASSERT_EQ(keys.status, 0) << keys.out;
  EXPECT_NE(readFile(ourSec)->find("encrypted secret key"), std::string::npos);
  ToolRun wrong = publish(ourSec, "pas le bon");
  EXPECT_EQ(wrong.status, 1);
  EXPECT_NE(wrong.out.find("mot de passe incorrect pour cette clé"), std::string::npos)
      << wrong.out;
  EXPECT_FALSE(stdfs::exists(manifest));
  writeFile(dir / "other.txt", "x");
  ToolRun bySec =
      runProgram("minisign", "-S -s " + q(ourSec) + " -m " + q(dir / "other.txt"), "mot de passe");
  EXPECT_EQ(bySec.status, 0) << bySec.out;
  EXPECT_EQ(runProgram("minisign", "-V -p " + q(ourPub) + " -m " + q(dir / "other.txt")).status, 0);

  const std::string peerPub = dir / "peer.pub", peerSec = dir / "peer.key";
  ToolRun peerKeys = runProgram("minisign", "-G -p " + q(peerPub) + " -s " + q(peerSec),
                                "secret partagé\nsecret partagé");
  ASSERT_EQ(peerKeys.status, 0) << peerKeys.out;
  ToolRun published = publish(peerSec, "secret partagé");
  ASSERT_EQ(published.status, 0) << published.out;
  EXPECT_EQ(minisignVerify(peerPub).status, 0);
}

TEST_F(MinisignPeer, KeygenRefusesToOverwriteAndEmptyPasswords) {
  const std::string pub = dir / "k.pub", sec = dir / "k.key";
  writeFile(sec, "an older key");
  ToolRun r = runTool("keygen --unencrypted --public-key " + q(pub) + " --secret-key " + q(sec));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("existe déjà"), std::string::npos) << r.out;
  EXPECT_EQ(readFile(sec), "an older key");
  EXPECT_FALSE(stdfs::exists(pub));
  stdfs::remove(sec);
  ToolRun none = runProgram("printf '\\n' | " + std::string(TESSARIL_PUBLISH_EXE),
                            "keygen --public-key " + q(pub) + " --secret-key " + q(sec));
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.out.find("mot de passe vide"), std::string::npos) << none.out;
  EXPECT_FALSE(stdfs::exists(sec));
}

TEST_F(MinisignPeer, CheckReportsABadOrMissingSignature) {
  const std::string pub = dir / "k.pub", sec = dir / "k.key";
  ASSERT_EQ(
      runTool("keygen --unencrypted --public-key " + q(pub) + " --secret-key " + q(sec)).status, 0);
  ASSERT_EQ(runTool(q(release) + " --base-url https://cdn.example/p --version 3.1 --output " +
                    q(manifest))
                .status,
            0);
  ToolRun missing =
      runTool("--check " + q(manifest) + " " + q(release) + " --public-key " + q(pub));
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("invalide   signature: absente"), std::string::npos) << missing.out;

  ASSERT_EQ(publish(sec).status, 0);
  std::string text = *readFile(manifest);
  text[text.find("3.1")] = '4';
  writeFile(manifest, text);
  ToolRun tampered =
      runTool("--check " + q(manifest) + " " + q(release) + " --public-key " + q(pub));
  EXPECT_EQ(tampered.status, 1);
  EXPECT_NE(tampered.out.find("ne correspond pas au contenu"), std::string::npos) << tampered.out;
  // Publishing again without --sign leaves the old signature, and says it no longer fits.
  ToolRun unsignedRun = runTool(
      q(release) + " --base-url https://cdn.example/p --version 3.2 --output " + q(manifest));
  EXPECT_EQ(unsignedRun.status, 0);
  EXPECT_NE(unsignedRun.out.find("signe un autre manifest"), std::string::npos) << unsignedRun.out;
}

}  // namespace
}  // namespace tessaril::publish
