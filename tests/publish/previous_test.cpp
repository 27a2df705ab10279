// A second release: the retired list taken from the previous manifests (--previous), --check of
// retired paths, and the round trip through the program, which then retires the files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "app/manifest.hpp"
#include "crypto/sha256.hpp"
#include "publish/publish.hpp"
#include "support/env.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/matchers.hpp"
#include "tool.hpp"

namespace tessaril {

static void PrintTo(const RetiredFile& r, std::ostream* os) {
  *os << "{" << r.Path << " " << r.SHA256 << "}";
}

namespace publish {
namespace {

namespace stdfs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

Manifest release(std::vector<ManifestFile> files, std::vector<RetiredFile> retired = {}) {
  Manifest m{"1", std::move(files), false};
  m.Retired = std::move(retired);
  return m;
}

TEST(RetiredEntries, WhatEachPreviousReleaseLeavesBehind) {
  struct Case {
    const char* name;
    std::vector<ManifestFile> now;
    std::vector<Manifest> previous;
    std::vector<RetiredFile> want;
  };
  const Case cases[] = {
      {"renamed, dropped, kept and changed in place",
       {{"sodium-0.5.8.jar", "u", "s8"}, {"kept.jar", "u", "k"}, {"changed.jar", "u", "c2"}},
       {release({{"sodium-0.5.3.jar", "u", "s3"},
                 {"kept.jar", "u", "k"},
                 {"changed.jar", "u", "c1"},
                 {"dropped.jar", "u", "d"}})},
       {{"dropped.jar", "d"}, {"sodium-0.5.3.jar", "s3"}}},
      {"no previous release", {{"a.jar", "u", "a"}}, {}, {}},
      {"two previous releases, one path with two versions",
       {{"new.jar", "u", "n"}},
       {release({{"mod.jar", "u", "v2"}, {"b.jar", "u", "b"}}),
        release({{"mod.jar", "u", "v1"}, {"b.jar", "u", "b"}, {"a.jar", "u", "a"}})},
       {{"a.jar", "a"}, {"b.jar", "b"}, {"mod.jar", "v1"}, {"mod.jar", "v2"}}},
      {"a previous release's retired entries carried on, unless listed again",
       {{"back.jar", "u", "b2"}},
       {release({{"two.jar", "u", "2"}}, {{"one.jar", "1"}, {"back.jar", "b1"}})},
       {{"one.jar", "1"}, {"two.jar", "2"}}},
      {"letter-case-only renames and other spellings name the listed file",
       {{"Mod.jar", "u", "m2"}, {"sub/Été.jar", "u", "e2"}},
       {release({{"mod.JAR", "u", "m1"}, {"sub/ÉTÉ.jar", "u", "e1"}},
                {{"./MOD.jar", "m0"}, {"sub\\été.jar", "e0"}, {"\\Mod.jar", "m0"}})},
       {}},
      {"sorted by the path's bytes, then by digest; each pair once",
       {},
       {release({{"été.jar", "u", "2"}, {"Z.jar", "u", "z"}, {"a.jar", "u", "b"}}),
        release({{"a.jar", "u", "a"}, {"a.jar", "u", "b"}, {"sub/x.jar", "u", "x"}})},
       {{"Z.jar", "z"},
        {"a.jar", "a"},
        {"a.jar", "b"},
        {"sub/x.jar", "x"},
        {"\xC3\xA9t\xC3\xA9.jar", "2"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(retiredEntries(c.now, c.previous), c.want) << c.name;
  }
}

TEST(RetiredProblems, RefusedPathsAndPathsTheReleaseLists) {
  const Manifest m =
      release({{"Mod.jar", "u", "m"}, {"sub/a.jar", "u", "a"}}, {{"../evil.jar", "e"},
                                                                 {"C:/x.jar", "x"},
                                                                 {"mod.JAR", "m0"},
                                                                 {"sub\\A.jar", "a0"},
                                                                 {"old.jar", "o"}});
  const std::vector<Refusal> got = retiredProblems(m);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].reason, "chemin dangereux dans manifest: ../evil.jar");
  EXPECT_EQ(got[1].reason, "chemin interdit dans manifest: C:/x.jar");
  EXPECT_EQ(got[2].relative, "mod.JAR");
  EXPECT_EQ(got[2].reason, "la release liste le même fichier (Mod.jar)");
  EXPECT_EQ(got[3].reason, "la release liste le même fichier (sub/a.jar)");
}

ToolRun publishRelease(const stdfs::path& folder, const std::string& version,
                       const stdfs::path& out, const std::string& more = "") {
  return runTool(q(folder) + " --base-url https://h/" + version + " --version " + version +
                 " --output " + q(out) + more);
}

// A release without --previous is written as it always was, byte for byte; with previous
// releases, "retired" follows "files".
TEST(PublishPrevious, WritesTheRetiredListAfterTheFilesAndNothingWithoutIt) {
  TempDir dir;
  const stdfs::path one = stdfs::path(dir.path()) / "1", two = stdfs::path(dir.path()) / "2";
  writeFile(one / "a.jar", "a1");
  writeFile(one / "b.jar", "b");
  writeFile(two / "b.jar", "b");
  const stdfs::path m1 = stdfs::path(dir.path()) / "m1.json";
  const stdfs::path m2 = stdfs::path(dir.path()) / "m2.json";
  ASSERT_EQ(publishRelease(one, "1", m1).status, 0);
  EXPECT_EQ(readFile(m1),
            "{\n"
            "  \"version\": \"1\",\n"
            "  \"files\": [\n"
            "    {\n"
            "      \"path\": \"a.jar\",\n"
            "      \"url\": \"https://h/1/a.jar\",\n"
            "      \"sha256\": \"" +
                sha("a1") +
                "\"\n"
                "    },\n"
                "    {\n"
                "      \"path\": \"b.jar\",\n"
                "      \"url\": \"https://h/1/b.jar\",\n"
                "      \"sha256\": \"" +
                sha("b") +
                "\"\n"
                "    }\n"
                "  ]\n"
                "}\n");

  ToolRun r = publishRelease(two, "2", m2, " --previous " + q(m1));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("(version 2, 1 fichier(s), 1 retiré(s))"), std::string::npos) << r.out;
  EXPECT_EQ(readFile(m2),
            "{\n"
            "  \"version\": \"2\",\n"
            "  \"files\": [\n"
            "    {\n"
            "      \"path\": \"b.jar\",\n"
            "      \"url\": \"https://h/2/b.jar\",\n"
            "      \"sha256\": \"" +
                sha("b") +
                "\"\n"
                "    }\n"
                "  ],\n"
                "  \"retired\": [\n"
                "    {\n"
                "      \"path\": \"a.jar\",\n"
                "      \"sha256\": \"" +
                sha("a1") +
                "\"\n"
                "    }\n"
                "  ]\n"
                "}\n");

  // Nothing to retire: the same bytes as without --previous. An empty release retires all.
  const stdfs::path same = stdfs::path(dir.path()) / "same.json";
  ASSERT_EQ(publishRelease(one, "1", same, " --previous " + q(m1)).status, 0);
  EXPECT_EQ(readFile(same), readFile(m1));
  const stdfs::path empty = stdfs::path(dir.path()) / "empty";
  stdfs::create_directory(empty);
  const stdfs::path m3 = stdfs::path(dir.path()) / "m3.json";
  ASSERT_EQ(publishRelease(empty, "3", m3, " --previous " + q(m2) + " --previous " + q(m1)).status,
            0);
  EXPECT_EQ(readFile(m3),
            "{\n"
            "  \"version\": \"3\",\n"
            "  \"files\": [],\n"
            "  \"retired\": [\n"
            "    {\n"
            "      \"path\": \"a.jar\",\n"
            "      \"sha256\": \"" +
                sha("a1") +
                "\"\n"
                "    },\n"
                "    {\n"
                "      \"path\": \"b.jar\",\n"
                "      \"sha256\": \"" +
                sha("b") +
                "\"\n"
                "    }\n"
                "  ]\n"
                "}\n");
}

TEST(PublishPrevious, APreviousFileThatPlayersWouldRefuseWritesNothing) {
  struct Case {
    const char* name;
    std::string content;  // empty: no such file
    std::string expected;
  };
  const Case cases[] = {
      {"missing", "", "--previous {p}: open {p}: no such file or directory"},
      {"an HTML page", "<!DOCTYPE html><html></html>",
       "--previous {p}: manifest JSON invalide: invalid character '<' looking for beginning of "
       "value"},
      {"JSON that is not a manifest", R"([{"version":"1"}])",
       "--previous {p}: manifest JSON invalide: json: cannot unmarshal array into value of type "
       "Manifest"},
      {"retired of the wrong type", R"({"version":"1","files":[],"retired":{}})",
       "--previous {p}: manifest JSON invalide: json: cannot unmarshal object into field "
       "Manifest.retired of type []RetiredFile"},
      {"no version", R"({"files":[]})", "--previous {p}: manifest sans version"},
      {"an incomplete retired entry", R"({"version":"1","retired":[{"path":"a.jar"}]})",
       "--previous {p}: manifest invalide: chaque fichier retiré doit avoir path et sha256"},
      {"a listed path the program refuses",
       R"({"version":"1","files":[{"path":"../x.jar","url":"u","sha256":"h"}]})",
       "--previous {p}: chemin dangereux dans manifest: ../x.jar"},
      {"a retired path the program refuses",
       R"({"version":"1","retired":[{"path":"C:\\x.jar","sha256":"h"}]})",
       "--previous {p}: chemin interdit dans manifest: C:\\x.jar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const stdfs::path folder = stdfs::path(dir.path()) / "release";
    writeFile(folder / "a.jar", "a");
    const stdfs::path previous = stdfs::path(dir.path()) / "previous.json";
    if (!c.content.empty()) writeFile(previous, c.content);
    const stdfs::path out = stdfs::path(dir.path()) / "manifest.json";
    writeFile(out, "the manifest before");
    ToolRun r = publishRelease(folder, "2", out, " --previous " + q(previous));
    EXPECT_EQ(r.status, 1) << r.out;
    std::string expected = c.expected;
    for (std::size_t at; (at = expected.find("{p}")) != std::string::npos;) {
      expected.replace(at, 3, previous.string());
    }
    EXPECT_NE(r.out.find("tessaril-publish: " + expected + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(readFile(out), "the manifest before");
  }
  ToolRun usage = runTool("dir --base-url https://h --version 1 --previous");
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.out.find("--previous attend un manifest"), std::string::npos) << usage.out;
}

TEST(PublishCheck, VetsRetiredPathsAndRefusesOnesTheReleaseLists) {
  TempDir dir;
  const stdfs::path folder = stdfs::path(dir.path()) / "release";
  writeFile(folder / "Mod.jar", "m");
  const std::string digest = sha("m");
  const stdfs::path good = stdfs::path(dir.path()) / "good.json";
  writeFile(good,
            R"({"version":"2","files":[{"path":"Mod.jar","url":"https://h/Mod.jar","sha256":")" +
                digest + R"("}],"retired":[{"path":"old.jar","sha256":"00"}]})");
  ToolRun ok = runTool("--check " + q(good) + " " + q(folder));
  EXPECT_EQ(ok.status, 0) << ok.out;
  EXPECT_NE(ok.out.find("1 fichier(s) listé(s), 1 retiré(s), 0 problème\n"), std::string::npos)
      << ok.out;

  const stdfs::path bad = stdfs::path(dir.path()) / "bad.json";
  writeFile(bad,
            R"({"version":"2","files":[{"path":"Mod.jar","url":"https://h/Mod.jar","sha256":")" +
                digest +
                R"("}],"retired":[{"path":"../x.jar","sha256":"00"},)"
                R"({"path":"old.jar","sha256":"00"},{"path":"mod.JAR","sha256":"11"}]})");
  ToolRun refused = runTool("--check " + q(bad) + " " + q(folder));
  EXPECT_EQ(refused.status, 1) << refused.out;
  EXPECT_NE(
      refused.out.find("refusé     retiré ../x.jar: chemin dangereux dans manifest: ../x.jar\n"),
      std::string::npos)
      << refused.out;
  EXPECT_NE(
      refused.out.find("refusé     retiré mod.JAR: la release liste le même fichier (Mod.jar)\n"),
      std::string::npos)
      << refused.out;
  EXPECT_EQ(refused.out.find("retiré old.jar"), std::string::npos) << refused.out;
  EXPECT_NE(refused.out.find("1 fichier(s) listé(s), 3 retiré(s), 2 problème(s)\n"),
            std::string::npos)
      << refused.out;
}

// Release 1 installed, then release 2 published with --previous and installed over it: the mods
// folder holds release 2 and the player's own files, whatever their names.
TEST(PublishRoundTrip, ASecondReleaseRetiresWhatTheFirstPlaced) {
  TempDir dir;
  const stdfs::path site = stdfs::path(dir.path()) / "site";
  const stdfs::path one = site / "pack" / "1", two = site / "pack" / "2";
  writeFile(one / "sodium-0.5.3.jar", "sodium 0.5.3");
  writeFile(one / "Lithium-1.0.jar", "lithium 1.0");
  writeFile(one / "dropped.jar", "dropped");
  writeFile(one / "kept.jar", "kept");
  writeFile(one / "sub/changed.jar", "changed, first");
  writeFile(two / "sodium-0.5.8.jar", "sodium 0.5.8");
  writeFile(two / "lithium-1.0.jar", "lithium 1.0, renamed by letter case");
  writeFile(two / "kept.jar", "kept");
  writeFile(two / "sub/changed.jar", "changed, second");

  test::HttpServer server(test::HttpServer::Tls::On);
  ASSERT_TRUE(server.routes().set_mount_point("/", site.string()));
  server.start();
  const stdfs::path live = site / "releases" / "manifest.json";
  stdfs::create_directories(live.parent_path());
  const stdfs::path kept1 = stdfs::path(dir.path()) / "release-1.json";

  const stdfs::path appdata = stdfs::path(dir.path()) / "appdata";
  const stdfs::path mods = appdata / ".minecraft" / "mods";
  test::ScopedEnv appdataEnv("APPDATA", appdata.string());
  App app(playerConfig(server.url("/releases/manifest.json")));

  ToolRun r1 = runTool(q(one) + " --base-url " + server.url("/pack/1") + " --version 1 --output " +
                       q(kept1));
  ASSERT_EQ(r1.status, 0) << r1.out;
  stdfs::copy_file(kept1, live);
  Status first = app.InstallMods();
  ASSERT_THAT(first, test::IsOk());
  EXPECT_EQ(tree(mods), tree(one));
  writeFile(mods / "mine.jar", "the player's own");
  writeFile(mods / "dropped.jar", "the player's own, under a retired name");

  ToolRun r2 = runTool(q(two) + " --base-url " + server.url("/pack/2") + " --version 2 --output " +
                       q(live) + " --previous " + q(kept1));
  ASSERT_EQ(r2.status, 0) << r2.out;
  ToolRun checked = runTool("--check " + q(live) + " " + q(two));
  EXPECT_EQ(checked.status, 0) << checked.out;
  Status second = app.InstallMods();
  ASSERT_THAT(second, test::IsOk());

  std::map<std::string, std::string> want = tree(two);
  want["mine.jar"] = "the player's own";
  want["dropped.jar"] = "the player's own, under a retired name";
  // Windows would hold one file for the two Lithium names; this folder holds both, and the
  // program keeps the old one, as it does where letter case tells names apart.
  want["Lithium-1.0.jar"] = "lithium 1.0";
  EXPECT_EQ(tree(mods), want);
}

}  // namespace
}  // namespace publish
}  // namespace tessaril
