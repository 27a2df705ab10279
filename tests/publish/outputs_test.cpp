// What the tool writes, and the secret keys it is given: its files take the admin's umask as
// other tools' files do (the secret key stays the owner's alone), and a secret key whose password
// derivation would cost more than minisign's own is refused before the password is read.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "crypto/base64.hpp"
#include "crypto/minisign.hpp"
#include "support/files.hpp"
#include "tool.hpp"

namespace tessaril::publish {
namespace {
namespace stdfs = std::filesystem;

using test::TempDir;
using test::writeFile;

unsigned modeOf(const std::string& path) {
  return static_cast<unsigned>(stdfs::status(path).permissions() & stdfs::perms::all);
}

TEST(ToolOutputs, TakeTheUmaskAndKeepTheSecretKeyToItsOwner) {
  struct Case {
    unsigned umask;
    unsigned text, program;
  };
  for (const Case& c : {Case{077, 0600, 0700}, Case{022, 0644, 0755}}) {
    SCOPED_TRACE(c.umask);
    TempDir dir;
    const std::string pub = dir / "k.pub", sec = dir / "k.key", manifest = dir / "manifest.json",
                      program = dir / "tessaril";
    writeFile(dir / "release/a.jar", "a mod");
    char umask[16];
    std::snprintf(umask, sizeof umask, "umask %03o;", c.umask);
    auto tool = [&](const std::string& args) {
      return runProgram(umask, std::string(TESSARIL_PUBLISH_EXE) + " " + args);
    };

    ToolRun keys = tool("keygen --unencrypted --public-key " + q(pub) + " --secret-key " + q(sec));
    ASSERT_EQ(keys.status, 0) << keys.out;
    ToolRun published = tool(q(dir / "release") + " --base-url https://h/p --version 1 --output " +
                             q(manifest) + " --sign " + q(sec));
    ASSERT_EQ(published.status, 0) << published.out;
    ToolRun branded = tool("brand " + q(TESSARIL_PROGRAM_LINUX) + " --host mods.example.org " +
                           "--output " + q(program));
    ASSERT_EQ(branded.status, 0) << branded.out;

    EXPECT_EQ(modeOf(sec), 0600u);
    EXPECT_EQ(modeOf(pub), c.text);
    EXPECT_EQ(modeOf(manifest), c.text);
    EXPECT_EQ(modeOf(manifest + ".minisig"), c.text);
    EXPECT_EQ(modeOf(program), c.program);
  }
}

// An encrypted secret key file whose stored scrypt limits are `ops` and `mem` (libsodium's
// opslimit and memlimit, which minisign's file holds at bytes 38 and 46 of its second line),
// with a password nobody needs: the limits alone decide.
std::string keyWithLimits(std::uint64_t ops, std::uint64_t mem) {
  const auto key = *crypto::minisign::generateKey();
  const std::string cheap = *crypto::minisign::secretKeyFile(
      key, std::string("x"), crypto::minisign::KdfLimits{32768, 16u << 20});
  const std::size_t lineAt = cheap.find('\n') + 1;
  const std::string line = cheap.substr(lineAt, cheap.find('\n', lineAt) - lineAt);
  auto bytes = *crypto::base64Decode(line);
  for (int i = 0; i < 8; ++i) {
    bytes[38 + i] = static_cast<std::uint8_t>(ops >> (8 * i));
    bytes[46 + i] = static_cast<std::uint8_t>(mem >> (8 * i));
  }
  return cheap.substr(0, lineAt) + crypto::base64Encode(bytes) + "\n";
}

TEST(SecretKeyCost, AboveMinisignsOwnIsRefusedBeforeThePassword) {
  constexpr std::uint64_t MiB = 1u << 20;
  struct Case {
    const char* name;
    std::uint64_t ops, mem;
    bool accepted;
  };
  const Case cases[] = {
      // minisign's own: N = 2^20, r = 8, p = 1, 1 GiB.
      {"minisign's keys", 33554432, 1024 * MiB, true},
      {"cheaper, p = 2", 1u << 20, 16 * MiB, true},
      {"2 GiB", 1ull << 26, 2048 * MiB, false},
      {"4 GiB", 1ull << 27, 4096 * MiB, false},
      {"1 GiB, p = 4", 1ull << 27, 1024 * MiB, false},
      {"16 MiB, p = 2048", 1ull << 30, 16 * MiB, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<bool> encrypted = crypto::minisign::secretKeyIsEncrypted(keyWithLimits(c.ops, c.mem));
    if (c.accepted) {
      EXPECT_TRUE(encrypted && *encrypted) << encrypted.error().text();
    } else {
      ASSERT_FALSE(encrypted);
      EXPECT_NE(encrypted.error().text().find("dérivation du mot de passe plus coûteuse que celle "
                                              "de minisign"),
                std::string::npos)
          << encrypted.error().text();
    }
  }

  // The tool with a 4 GiB key and an empty standard input: the key is refused for its cost, so
  // the password was never read (an empty input would have failed the reading).
  TempDir dir;
  const std::string key = dir.write("huge.key", keyWithLimits(1ull << 27, 4096 * MiB));
  writeFile(dir / "release/a.jar", "a mod");
  ToolRun r = runTool(q(dir / "release") + " --base-url https://h/p --version 1 --output " +
                      q(dir / "manifest.json") + " --sign " + q(key) + " </dev/null");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("(N = 2^22, r = 8, p = 1; au plus N = 2^20, r = 8, p = 1)"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("password"), std::string::npos) << r.out;
  EXPECT_FALSE(stdfs::exists(dir / "manifest.json"));
}

}  // namespace
}  // namespace tessaril::publish
