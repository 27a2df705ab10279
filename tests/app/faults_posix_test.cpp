// A disk that fills up, as a player's machine really meets it: on Linux a file-size limit
// plays the full disk (Windows has no such limit). The destination must come out as it was.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/files.hpp"
#include "support/process.hpp"
#include "support/raw_server.hpp"
#include "sync_helpers.hpp"

namespace tessaril {
namespace {

using namespace std::chrono_literals;

// A file-size limit makes the writes fail the way a full disk does; the download runs in a child
// so that the limit binds it alone.
TEST(Faults, AFullDiskFailsTheWriteRemovesTheTemporaryFileAndKeepsTheDestination) {
  const std::string content = test::patternBytes(3u << 20, 5);
  test::PathServer server;
  server.put("/big.jar", content);
  test::TempDir dir;
  const std::string dest = dir.file("big.jar");
  const std::string tmp = dest + ".download";
  test::writeFile(dest, "previous release");

  test::ChildProcess child({TESSARIL_DOWNLOAD_CHILD, server.url("/big.jar"), dest,
                            test::sha256Hex(content), "30000", std::to_string(1u << 20)},
                           dir.file("child.log"));
  ASSERT_EQ(child.waitExit(60s), 0);
  const std::string text = test::readFile(dir.file("child.log")).value_or("");

  const std::string prefix = "erreur pendant l'écriture du fichier: write " + tmp + ": ";
  EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
  EXPECT_GT(text.size(), prefix.size()) << "the reason is missing";
  EXPECT_FALSE(test::exists(tmp));
  EXPECT_EQ(test::readFile(dest), "previous release");
}

}  // namespace
}  // namespace tessaril
