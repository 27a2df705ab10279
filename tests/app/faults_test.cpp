// Faults that a player's machine really meets: the program killed in the middle of a download, a
// disk that fills up, a server that hangs up half-way. The destination must come out of each one
// either as it was or whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/app.hpp"
#include "app/download_file.hpp"
#include "support/temp_dir.hpp"
#include "sync_helpers.hpp"

namespace tessaril {
namespace {

using namespace std::chrono_literals;
using synctest::Exchange;
using synctest::ScriptServer;

long long sizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// The child downloads from a server that sends half the file at once and the rest in a slow
// trickle; once half of it has reached the temporary file the child is killed outright.
TEST(Faults, KilledHalfWayThroughADownloadLeavesTheDestinationAsItWas) {
  const std::string content = synctest::patternBytes(8u << 20, 3);
  const std::string digest = synctest::sha256Hex(content);
  const std::string old = "the release before this one";
  ScriptServer server([&](Exchange& ex) {
    const std::size_t half = content.size() / 2;
    if (!ex.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(content.size()) +
                 "\r\nConnection: close\r\n\r\n" + content.substr(0, half))) {
      return;
    }
    for (std::size_t pos = half; pos < content.size(); pos += 64 * 1024) {
      if (!ex.pause(50ms) || !ex.send(std::string_view(content).substr(pos, 64 * 1024))) return;
    }
  });
  const AppConfig config = synctest::testConfig("unused", 30s);

  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE(trial);
    test::TempDir dir;
    const std::string dest = dir.file("big.jar");
    const std::string tmp = dest + ".download";
    const bool hadOld = trial % 2 == 0;
    if (hadOld) synctest::writeFile(dest, old);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const Status st = downloadFile(config, server.url("/big.jar"), dest, digest);
      ::_exit(st.ok() ? 0 : 1);
    }
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (sizeOf(tmp) < static_cast<long long>(content.size() / 2) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    const long long reached = sizeOf(tmp);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the download ended by itself before it was killed";
    EXPECT_GE(reached, static_cast<long long>(content.size() / 2));
    EXPECT_LT(reached, static_cast<long long>(content.size()));

    if (hadOld) {
      EXPECT_EQ(synctest::readFile(dest), old);
    } else {
      EXPECT_FALSE(synctest::exists(dest));
    }
  }
  server.stop();
}

// A file-size limit makes the writes fail the way a full disk does; the download runs in a child
// so that the limit binds it alone.
TEST(Faults, AFullDiskFailsTheWriteRemovesTheTemporaryFileAndKeepsTheDestination) {
  const std::string content = synctest::patternBytes(3u << 20, 5);
  synctest::FileServer server;
  server.put("/big.jar", content);
  test::TempDir dir;
  const std::string dest = dir.file("big.jar");
  const std::string tmp = dest + ".download";
  synctest::writeFile(dest, "previous release");

  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipeFds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1u << 20, 1u << 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const Status st = downloadFile(synctest::testConfig("unused"), server.url("/big.jar"), dest,
                                   synctest::sha256Hex(content));
    const std::string text = st.ok() ? "<ok>" : st.error().text();
    (void)!::write(pipeFds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) {
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipeFds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const std::string prefix = "erreur pendant l'écriture du fichier: write " + tmp + ": ";
  EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
  EXPECT_GT(text.size(), prefix.size()) << "the reason is missing";
  EXPECT_FALSE(synctest::exists(tmp));
  EXPECT_EQ(synctest::readFile(dest), "previous release");
}

// A server that hangs up in the middle of a file ends the whole run with the read error.
TEST(Faults, AServerThatCutsTheBodyEndsTheRun) {
  test::TempDir appdata;
  synctest::ScopedEnv env("APPDATA", appdata.path().c_str());
  const std::string content = synctest::patternBytes(300 * 1024, 8);
  std::string manifest;
  ScriptServer server([&](Exchange& ex) {
    if (ex.target() == "/releases/manifest.json") {
      ex.respond(200, "OK", manifest);
      return;
    }
    ex.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(content.size()) +
            "\r\nConnection: close\r\n\r\n" + content.substr(0, 100 * 1024));
  });
  manifest = R"({"version":"1","files":[{"path":"cut.jar","url":")" + server.url("/cut.jar") +
             R"(","sha256":")" + synctest::sha256Hex(content) + "\"}]}";
  const std::string mods = appdata.path() + "/.minecraft/mods";
  std::filesystem::create_directories(mods);
  synctest::writeFile(mods + "/cut.jar", "old");

  App app(synctest::testConfig(server.url("/releases/manifest.json")));
  EXPECT_EQ(app.UpdateMods(), "Erreur: erreur pendant l'écriture du fichier: unexpected EOF");
  EXPECT_EQ(synctest::listDir(mods), std::vector<std::string>{"cut.jar"});
  EXPECT_EQ(synctest::readFile(mods + "/cut.jar"), "old");
}

}  // namespace
}  // namespace tessaril
