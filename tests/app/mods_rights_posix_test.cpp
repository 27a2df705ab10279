// What the rights on the mods folder do to an install run, on Linux: the run in a child process
// with an ordinary user's rights (tests run as root, which every permission check lets through),
// against a manifest served on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/paths.hpp"
#include "support/env.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/raw_server.hpp"
#include "sync_helpers.hpp"

namespace tessaril {
namespace {

using namespace std::chrono_literals;

struct ChildRun {
  std::vector<std::string> statuses;
  std::string answer;
};

ChildRun runAsOrdinaryUser(const std::string& manifestUrl, const std::string& appdata,
                           const std::string& log) {
  test::ChildProcess child({TESSARIL_INSTALL_CHILD, manifestUrl, "10000"}, log,
                           {{"APPDATA", appdata}});
  EXPECT_EQ(child.waitExit(60s), 0) << test::readFile(log).value_or("");
  ChildRun run;
  std::istringstream lines(test::readFile(log).value_or(""));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("[")) {
      run.statuses.push_back(nlohmann::json::parse(line)[0]["status"]);
    } else if (line.starts_with("= ")) {
      run.answer = line.substr(2);
    }
  }
  return run;
}

// Everything below `root` handed to the child's user, so it may read and write as an owner would.
void handOver(const std::string& root) {
  if (::geteuid() != 0) return;
  ASSERT_EQ(::chown(root.c_str(), 65534, 65534), 0);
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    ASSERT_EQ(::chown(e.path().c_str(), 65534, 65534), 0) << e.path();
  }
}

TEST(ModsRights, AnUnreadableRetiredFileIsLeftAloneAndARefusedRemovalEndsTheRun) {
  test::TempDir appdata;
  ASSERT_EQ(::chmod(appdata.path().c_str(), 0755), 0);
  const std::string mods = appdata.path() + "/.minecraft/mods";
  test::writeFile(mods + "/kept.jar", "kept");
  test::writeFile(mods + "/secret.jar", "old secret");
  test::writeFile(mods + "/first.jar", "first");
  test::writeFile(mods + "/locked/old.jar", "old");
  test::writeFile(mods + "/after.jar", "after");
  handOver(appdata.path() + "/.minecraft");
  ASSERT_EQ(::chmod((mods + "/secret.jar").c_str(), 0), 0);
  ASSERT_EQ(::chmod((mods + "/locked").c_str(), 0555), 0);

  test::PathServer server;
  auto manifest = [&](std::vector<std::string> retired) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    const std::map<std::string, std::string> bytes = {{"secret.jar", "old secret"},
                                                      {"first.jar", "first"},
                                                      {"locked/old.jar", "old"},
                                                      {"after.jar", "after"}};
    for (const std::string& path : retired) {
      list.push_back({{"path", path}, {"sha256", test::sha256Hex(bytes.at(path))}});
    }
    nlohmann::ordered_json files =
        nlohmann::ordered_json::array({{{"path", "kept.jar"},
                                        {"url", server.url("/files/kept.jar")},
                                        {"sha256", test::sha256Hex("kept")}}});
    server.put(
        "/releases/manifest.json",
        nlohmann::ordered_json{{"version", "2"}, {"files", files}, {"retired", list}}.dump());
  };
  const std::string url = server.url("/releases/manifest.json");

  // The file cannot be read: it is not known to hold the retired bytes, so it stays.
  manifest({"secret.jar"});
  ChildRun unreadable = runAsOrdinaryUser(url, appdata.path(), appdata.file("1.log"));
  EXPECT_EQ(unreadable.answer, "Mise à jour terminée");
  EXPECT_EQ(unreadable.statuses.back(), "Mise à jour terminée");
  EXPECT_EQ(unreadable.statuses.size(), 4u);
  ::chmod((mods + "/secret.jar").c_str(), 0644);
  EXPECT_EQ(test::readFile(mods + "/secret.jar"), "old secret");

  // The folder refuses the removal: the run ends there, with what came before it done.
  manifest({"first.jar", "locked/old.jar", "after.jar"});
  test::ScopedEnv env("APPDATA", appdata.path());
  Result<std::string> modsDir = minecraftModsDir();
  ASSERT_TRUE(modsDir);
  const std::string destination = destinationPath(*modsDir, "locked\\old.jar");
  ChildRun refused = runAsOrdinaryUser(url, appdata.path(), appdata.file("2.log"));
  const std::string error =
      "Erreur: impossible de retirer locked/old.jar: remove " + destination + ": permission denied";
  EXPECT_EQ(refused.answer, error);
  EXPECT_EQ(refused.statuses,
            (std::vector<std::string>{"Chargement du manifest...", "Vérification kept.jar...",
                                      "Déjà à jour: kept.jar", "Retiré: first.jar", error}));
  EXPECT_FALSE(test::exists(mods + "/first.jar"));
  EXPECT_EQ(test::readFile(mods + "/locked/old.jar"), "old");
  EXPECT_EQ(test::readFile(mods + "/after.jar"), "after");
  ::chmod((mods + "/locked").c_str(), 0755);
}

// A leftover temporary file in a folder that refuses its removal: the error names the removal,
// not the creation that never came.
TEST(ModsRights, ALeftoverTemporaryFileThatCannotBeRemovedIsNamed) {
  test::TempDir appdata;
  ASSERT_EQ(::chmod(appdata.path().c_str(), 0755), 0);
  const std::string mods = appdata.path() + "/.minecraft/mods";
  test::writeFile(mods + "/locked/x.jar.download", "leftover");
  handOver(appdata.path() + "/.minecraft");
  ASSERT_EQ(::chmod((mods + "/locked").c_str(), 0555), 0);

  test::PathServer server;
  server.put("/files/x.jar", "x");
  server.put("/releases/manifest.json",
             nlohmann::ordered_json{
                 {"version", "1"},
                 {"files", nlohmann::ordered_json::array({{{"path", "locked/x.jar"},
                                                           {"url", server.url("/files/x.jar")},
                                                           {"sha256", test::sha256Hex("x")}}})}}
                 .dump());
  test::ScopedEnv env("APPDATA", appdata.path());
  Result<std::string> modsDir = minecraftModsDir();
  ASSERT_TRUE(modsDir);
  const std::string temp = destinationPath(*modsDir, "locked\\x.jar") + ".download";
  ChildRun run =
      runAsOrdinaryUser(server.url("/releases/manifest.json"), appdata.path(), appdata.file("log"));
  EXPECT_EQ(run.answer, "Erreur: impossible de créer le fichier temporaire: remove " + temp +
                            ": permission denied");
  EXPECT_EQ(test::readFile(mods + "/locked/x.jar.download"), "leftover");
  EXPECT_FALSE(test::exists(mods + "/locked/x.jar"));
  ::chmod((mods + "/locked").c_str(), 0755);
}

}  // namespace
}  // namespace tessaril
