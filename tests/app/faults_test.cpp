// Faults that a player's machine really meets: the program killed in the middle of a download, a
// server that hangs up half-way (a disk that fills up: faults_posix_test.cpp). The destination must
// come out of each one either as it was or whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/app.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/raw_server.hpp"
#include "sync_helpers.hpp"

namespace tessaril {
namespace {

using namespace std::chrono_literals;

long long sizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// The child downloads from a server that sends half the file at once and the rest in a slow
// trickle; once half of it has reached the temporary file the child is killed outright.
TEST(Faults, KilledHalfWayThroughADownloadLeavesTheDestinationAsItWas) {
  const std::string content = test::patternBytes(8u << 20, 3);
  const std::string digest = test::sha256Hex(content);
  const std::string old = "the release before this one";
  test::ScriptServer server([&](test::RawConnection& c) {
    const std::size_t half = content.size() / 2;
    if (!c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(content.size()) +
                 "\r\nConnection: close\r\n\r\n" + content.substr(0, half))) {
      return;
    }
    for (std::size_t pos = half; pos < content.size(); pos += 64 * 1024) {
      if (c.wait(50ms) || !c.write(std::string_view(content).substr(pos, 64 * 1024))) return;
    }
  });

  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    test::TempDir dir;
    const std::string dest = dir.file("big.jar");
    const std::string tmp = dest + ".download";
    const bool hadOld = trial % 2 == 0;
    if (hadOld) test::writeFile(dest, old);

    test::ChildProcess child(
        {TESSARIL_DOWNLOAD_CHILD, server.url("/big.jar"), dest, digest, "60000"},
        dir.file("child.log"));
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (sizeOf(tmp) < static_cast<long long>(content.size() / 2) && child.running() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    const long long reached = sizeOf(tmp);
    ASSERT_TRUE(child.running()) << "the download ended by itself before it was killed: "
                                 << test::readFile(dir.file("child.log")).value_or("");
    child.kill();
    EXPECT_GE(reached, static_cast<long long>(content.size() / 2));
    EXPECT_LT(reached, static_cast<long long>(content.size()));

    if (hadOld) {
      EXPECT_EQ(test::readFile(dest), old);
    } else {
      EXPECT_FALSE(test::exists(dest));
    }
  }
  server.stop();
}

// A server that hangs up in the middle of a file ends the whole run with the read error.
TEST(Faults, AServerThatCutsTheBodyEndsTheRun) {
  test::TempDir appdata;
  test::ScopedEnv env("APPDATA", appdata.path());
  const std::string content = test::patternBytes(300 * 1024, 8);
  std::string manifest;
  test::ScriptServer server([&](test::RawConnection& c) {
    if (c.target() == "/releases/manifest.json") {
      c.respond(200, "OK", manifest);
      return;
    }
    c.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(content.size()) +
            "\r\nConnection: close\r\n\r\n" + content.substr(0, 100 * 1024));
  });
  manifest = R"({"version":"1","files":[{"path":"cut.jar","url":")" + server.url("/cut.jar") +
             R"(","sha256":")" + test::sha256Hex(content) + "\"}]}";
  const std::string mods = appdata.path() + "/.minecraft/mods";
  std::filesystem::create_directories(mods);
  test::writeFile(mods + "/cut.jar", "old");

  App app(test::testConfig(server.url("/releases/manifest.json")));
  EXPECT_EQ(app.UpdateMods(), "Erreur: erreur pendant l'écriture du fichier: unexpected EOF");
  EXPECT_EQ(test::listDir(mods), std::vector<std::string>{"cut.jar"});
  EXPECT_EQ(test::readFile(mods + "/cut.jar"), "old");
}

}  // namespace
}  // namespace tessaril
