// Signing a published manifest again (`tessaril-publish sign`) and signatures with a validity
// (--valid-for): what the trusted comment then holds, that minisign and the program both take the
// result, and what is refused with nothing written.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "app/app.hpp"
#include "app/release_rules.hpp"
#include "crypto/minisign.hpp"
#include "support/files.hpp"
#include "support/matchers.hpp"
#include "support/raw_server.hpp"
#include "tool.hpp"

namespace tessaril::publish {
namespace {
namespace stdfs = std::filesystem;
namespace minisign = crypto::minisign;

using test::readFile;
using test::TempDir;
using test::writeFile;

constexpr std::int64_t kDay = 86400;

class Sign : public ::testing::Test {
 protected:
  TempDir dir;
  std::string release = dir / "release";
  std::string manifest = dir / "manifest.json";
  std::string pub = dir / "tessaril.pub", sec = dir / "tessaril.key";

  void SetUp() override {
    writeFile(release + "/a.jar", "a mod");
    ASSERT_EQ(
        runTool("keygen --unencrypted --public-key " + q(pub) + " --secret-key " + q(sec)).status,
        0);
    ASSERT_EQ(runTool(q(release) + " --base-url https://cdn.example/p --version 3.1 --output " +
                      q(manifest))
                  .status,
              0);
  }

  // The trusted comment of the signature beside `path`.
  TrustedComment comment(const std::string& path) {
    Result<minisign::Signature> s = minisign::parseSignature(readFile(path + ".minisig").value());
    EXPECT_TRUE(s) << s.error().text();
    if (!s) return {};
    Result<TrustedComment> c = readTrustedComment(s->trustedComment);
    EXPECT_TRUE(c) << c.error().text();
    return c ? *c : TrustedComment{};
  }

  Result<Manifest> load(std::uint32_t maxAgeDays) { return loadSigned(manifest, pub, maxAgeDays); }
};

// A release signed long ago, which a program with a maximum age refuses, signed again.
TEST_F(Sign, AManifestSignedAgainIsFreshForMinisignAndTheProgram) {
  ToolRun old = runProgram("minisign", "-S -s " + q(sec) + " -m " + q(manifest) +
                                           " -t 'timestamp:1000000000\tfile:manifest.json'");
  ASSERT_EQ(old.status, 0) << old.out;
  Result<Manifest> stale = load(30);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().text().rfind(
                "manifest expiré: signé le 2001-09-09 01:46 UTC, plus de 30 jours avant", 0),
            0u)
      << stale.error().text();
  const std::string before = *readFile(manifest);

  const std::int64_t start = std::time(nullptr);
  ToolRun signedRun = runTool("sign " + q(manifest) + " --sign " + q(sec));
  ASSERT_EQ(signedRun.status, 0) << signedRun.out;
  EXPECT_NE(
      signedRun.out.find("Signature écrite: " + manifest + ".minisig (version 3.1, signée le "),
      std::string::npos)
      << signedRun.out;
  EXPECT_EQ(readFile(manifest), before);  // the manifest itself is not touched
  const TrustedComment c = comment(manifest);
  ASSERT_TRUE(c.timestamp);
  EXPECT_GE(*c.timestamp, start);
  EXPECT_LE(*c.timestamp, std::time(nullptr));
  EXPECT_EQ(c.file, "manifest.json");
  EXPECT_EQ(c.version, "3.1");
  EXPECT_FALSE(c.expires);
  ToolRun verified = runProgram("minisign", "-V -p " + q(pub) + " -m " + q(manifest));
  EXPECT_EQ(verified.status, 0) << verified.out;
  Result<Manifest> fresh = load(30);
  ASSERT_THAT(fresh, test::IsOk());
  EXPECT_EQ(fresh->Version, "3.1");

  ASSERT_EQ(runTool("sign " + q(manifest) + " --sign " + q(sec) + " --valid-for 30").status, 0);
  const TrustedComment valid = comment(manifest);
  ASSERT_TRUE(valid.timestamp && valid.expires);
  EXPECT_EQ(*valid.expires, *valid.timestamp + 30 * kDay);
  EXPECT_EQ(runProgram("minisign", "-V -p " + q(pub) + " -m " + q(manifest)).status, 0);
  EXPECT_TRUE(load(0));
}

// The file's own name goes into the comment, whatever it is: a program takes manifest.json only.
TEST_F(Sign, TheCommentNamesTheFileSigned) {
  const std::string renamed = dir / "release-3.1.json";
  stdfs::copy_file(manifest, renamed);
  ASSERT_EQ(runTool("sign " + q(renamed) + " --sign " + q(sec)).status, 0);
  EXPECT_EQ(comment(renamed).file, "release-3.1.json");
}

TEST_F(Sign, RefusesWhatItCannotSignWithNothingWritten) {
  const std::string tab = dir.write("tab.json", R"({"version":"3\t1","files":[]})");
  const std::string html = dir.write("html.json", "<html></html>");
  const std::string noVersion = dir.write("none.json", R"({"files":[]})");
  const std::string big = dir / "big.json";
  writeFile(big, R"({"version":"1"})" + std::string(kMaxManifestBytes, ' '));
  struct Case {
    std::string args;
    int status;
    std::string part;
  };
  const Case cases[] = {
      {"sign " + q(tab) + " --sign " + q(sec), 1,
       "la version \"3\t1\" impossible à signer: une tabulation, un saut de ligne ou un caractère "
       "de contrôle"},
      {"sign " + q(html) + " --sign " + q(sec), 1,
       "manifest JSON invalide: invalid character '<' looking for beginning of value"},
      {"sign " + q(noVersion) + " --sign " + q(sec), 1, "manifest sans version"},
      {"sign " + q(big) + " --sign " + q(sec), 1, "plus qu'un programme n'en lit (32 Mio)"},
      {"sign " + q(dir / "missing.json") + " --sign " + q(sec), 1, "open "},
      {"sign " + q(manifest) + " --sign " + q(sec) + " --valid-for 0", 1,
       "--valid-for attend un nombre de jours de 1 à 3650, pas \"0\""},
      {"sign " + q(manifest) + " --sign " + q(sec) + " --valid-for 3651", 1,
       "--valid-for attend un nombre de jours de 1 à 3650"},
      {"sign " + q(manifest) + " --sign " + q(sec) + " --valid-for 1w", 1,
       "--valid-for attend un nombre de jours de 1 à 3650"},
      {"sign " + q(manifest) + " --sign " + q(pub), 1, "c'est une clé publique"},
      {"sign " + q(manifest), 2, "sign attend --sign <clé secrète>"},
      {"sign --sign " + q(sec), 2, "sign attend un seul manifest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    ToolRun r = runTool(c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.part), std::string::npos) << r.out;
  }
  for (const auto& e : stdfs::directory_iterator(dir.path()))
    EXPECT_FALSE(e.path().string().ends_with(".minisig")) << e.path();
}

TEST_F(Sign, PublishingWithAValidityWritesWhenItExpires) {
  ToolRun published =
      runTool(q(release) + " --base-url https://cdn.example/p --version 3.2 --output " +
              q(manifest) + " --sign " + q(sec) + " --valid-for 7");
  ASSERT_EQ(published.status, 0) << published.out;
  const TrustedComment c = comment(manifest);
  ASSERT_TRUE(c.timestamp && c.expires);
  EXPECT_EQ(*c.expires, *c.timestamp + 7 * kDay);
  EXPECT_EQ(c.version, "3.2");
  EXPECT_EQ(runProgram("minisign", "-V -p " + q(pub) + " -m " + q(manifest)).status, 0);

  const std::string other = dir / "other";
  stdfs::create_directory(other);
  const std::pair<std::string, std::string> refused[] = {
      {"--output " + q(other + "/m.json") + " --valid-for 7", "--valid-for demande --sign"},
      {"--output " + q(other + "/m.json") + " --sign " + q(sec) + " --valid-for 3651",
       "--valid-for attend un nombre de jours de 1 à 3650"},
  };
  for (const auto& [args, part] : refused) {
    SCOPED_TRACE(args);
    ToolRun r = runTool(q(release) + " --base-url https://cdn.example/p --version 3.2 " + args);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find(part), std::string::npos) << r.out;
  }
  // A version the comment cannot hold is refused before the folder is hashed.
  ToolRun tab =
      runTool(q(release) + " --base-url https://cdn.example/p --version '3\t2' --output " +
              q(other + "/m.json") + " --sign " + q(sec));
  EXPECT_EQ(tab.status, 1);
  EXPECT_NE(tab.out.find("la version \"3\t2\" impossible à signer"), std::string::npos) << tab.out;
  EXPECT_TRUE(stdfs::is_empty(other));
}

}  // namespace
}  // namespace tessaril::publish
