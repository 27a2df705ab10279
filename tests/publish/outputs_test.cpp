// What the tool writes: its files take the admin's umask as other tools' files do (the secret
// key stays the owner's alone).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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

}  // namespace
}  // namespace tessaril::publish
