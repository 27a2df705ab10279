#include "publish/publish.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>

#include "app/app.hpp"
#include "app/manifest.hpp"
#include "crypto/sha256.hpp"
#include "fs/file.hpp"
#include "support/env.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/matchers.hpp"
#include "tool.hpp"

namespace tessaril::publish {
namespace {
namespace stdfs = std::filesystem;

using test::readFile;
using test::TempDir;
using test::writeFile;

TEST(PublishNames, RefusesWhatWindowsOrTheProgramCannotHold) {
  struct Case {
    std::string path;
    bool ok;
    std::string reasonPart;
  };
  const Case cases[] = {
      {"a.jar", true, ""},
      {"sous dossier/b c.jar", true, ""},
      {"été/ü.jar", true, ""},
      {"CONSOLE.jar", true, ""},
      {"com10.jar", true, ""},
      {".hidden", true, ""},
      {"CON", false, "nom réservé par Windows: CON"},
      {"nul.txt", false, "nom réservé par Windows: nul.txt"},
      {"sub/COM1.jar", false, "nom réservé par Windows: COM1.jar"},
      {"LPT\xC2\xB9.jar", false, "nom réservé"},
      {"aux .jar", false, "nom réservé"},
      {"a<b.jar", false, "caractère interdit sous Windows: <"},
      {"a>b.jar", false, "caractère interdit"},
      {"C:x.jar", false, "caractère interdit sous Windows: :"},
      {"a\"b.jar", false, "caractère interdit"},
      {"a|b.jar", false, "caractère interdit"},
      {"a?b.jar", false, "caractère interdit"},
      {"a*b.jar", false, "caractère interdit"},
      {"a\x01z.jar", false, "caractère interdit sous Windows: U+0001"},
      {"fin.", false, "point ou une espace"},
      {"dossier /a.jar", false, "point ou une espace"},
      {"..foo.jar", false, "chemin dangereux dans manifest: ..foo.jar"},
      {"a\\b.jar", false, "barre oblique inverse"},
      {"\xff.jar", false, "UTF-8"},
  };
  for (const Case& c : cases) {
    std::string why = nameProblem(c.path);
    if (c.ok) {
      EXPECT_EQ(why, "") << c.path;
    } else {
      EXPECT_NE(why.find(c.reasonPart), std::string::npos) << c.path << " -> " << why;
    }
  }
}

TEST(PublishUrls, EncodesEachElementForAUrlPath) {
  EXPECT_EQ(fileUrl("https://cdn.example/pack/1.0", "a.jar"), "https://cdn.example/pack/1.0/a.jar");
  EXPECT_EQ(fileUrl("https://cdn.example/pack/", "sub/b c.jar"),
            "https://cdn.example/pack/sub/b%20c.jar");
  EXPECT_EQ(fileUrl("https://h/", "été/#1?%.jar"), "https://h/%C3%A9t%C3%A9/%231%3F%25.jar");
  EXPECT_EQ(fileUrl("https://h", "a+b&c=d;e.jar"), "https://h/a%2Bb%26c%3Dd%3Be.jar");
}

TEST(PublishTool, WritesADeterministicManifestTheDecoderAccepts) {
  TempDir dir;
  const stdfs::path src = stdfs::path(dir.path()) / "release";
  writeFile(src / "b.jar", "bbb");
  writeFile(src / "a.jar", "");
  writeFile(src / "sous dossier/Ünïcode mod.jar", "ü");
  writeFile(src / "a.jar.download", "half a file");        // the program's own temporary file
  stdfs::create_symlink(src / "a.jar", src / "lien.jar");  // stays inside: published

  const stdfs::path out1 = stdfs::path(dir.path()) / "m1.json",
                    out2 = stdfs::path(dir.path()) / "m2.json";
  ToolRun r1 =
      runTool(q(src) + " --base-url https://cdn.example/p --version 1.2 --output " + q(out1));
  ASSERT_EQ(r1.status, 0) << r1.out;
  ToolRun r2 =
      runTool(q(src) + " --version 1.2 --output " + q(out2) + " --base-url https://cdn.example/p");
  ASSERT_EQ(r2.status, 0) << r2.out;
  EXPECT_EQ(readFile(out1.string()), readFile(out2.string()));
  EXPECT_FALSE(stdfs::exists(out1.string() + ".tmp-0"));

  fs::File f = std::move(fs::File::openRead(out1.string())).value();
  Result<Manifest> m = decodeManifest(f);
  ASSERT_THAT(m, test::IsOk());
  EXPECT_EQ(m->Version, "1.2");
  ASSERT_EQ(m->Files.size(), 4u);
  const ManifestFile expected[] = {
      {"a.jar", "https://cdn.example/p/a.jar", sha("")},
      {"b.jar", "https://cdn.example/p/b.jar", sha("bbb")},
      {"lien.jar", "https://cdn.example/p/lien.jar", sha("")},
      {"sous dossier/Ünïcode mod.jar",
       "https://cdn.example/p/sous%20dossier/%C3%9Cn%C3%AFcode%20mod.jar", sha("ü")},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(m->Files[i].Path, expected[i].Path);
    EXPECT_EQ(m->Files[i].URL, expected[i].URL);
    EXPECT_EQ(m->Files[i].SHA256, expected[i].SHA256);
  }
}

TEST(PublishTool, RefusesAndWritesNothing) {
  struct Case {
    std::string name;
    std::function<void(const stdfs::path&)> make;
    std::string expected;
  };
  const Case cases[] = {
      {"device name", [](auto& s) { writeFile(s / "NUL.txt", "x"); },
       "refusé: NUL.txt: nom réservé par Windows"},
      {"character", [](auto& s) { writeFile(s / "sub/a?.jar", "x"); },
       "refusé: sub/a?.jar: caractère interdit sous Windows: ?"},
      {"trailing dot", [](auto& s) { writeFile(s / "mod.", "x"); },
       "refusé: mod.: nom terminé par un point"},
      {"link leaving", [](auto& s) { stdfs::create_symlink("/etc/hostname", s / "out.jar"); },
       "refusé: out.jar: lien symbolique qui sort du dossier"},
      {"folder link leaving",
       [](auto& s) {
         writeFile(s / "sub/x.jar", "x");
         stdfs::create_directory_symlink("/etc", s / "sub/etc");
       },
       "refusé: sub/etc: lien symbolique qui sort du dossier"},
      {"broken link", [](auto& s) { stdfs::create_symlink(s / "gone.jar", s / "b.jar"); },
       "refusé: b.jar: lien symbolique cassé"},
      {"case twins",
       [](auto& s) {
         writeFile(s / "Mod.jar", "1");
         writeFile(s / "mod.jar", "2");
       },
       "à la casse près"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const stdfs::path src = stdfs::path(dir.path()) / "release";
    writeFile(src / "ok.jar", "fine");
    c.make(src);
    const stdfs::path out = stdfs::path(dir.path()) / "manifest.json";
    ToolRun r = runTool(q(src) + " --base-url https://h/ --version 1 --output " + q(out));
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << c.name << ":\n" << r.out;
    EXPECT_FALSE(stdfs::exists(out)) << c.name;
  }
}

TEST(PublishTool, UsageErrors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "usage:"},
      {"dir --version 1", "--base-url doit être une URL http:// ou https://"},
      {"dir --base-url ftp://h --version 1", "--base-url doit être une URL"},
      {"dir --base-url https://h", "--version ne peut pas être vide"},
      {"dir --base-url https://h --version 1 --frobnicate", "option inconnue: --frobnicate"},
      {"--check onlyone", "--check attend un manifest et un dossier"},
  };
  for (const auto& [args, expected] : cases) {
    ToolRun r = runTool(args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_NE(r.out.find(expected), std::string::npos) << args << ":\n" << r.out;
  }
}

TEST(PublishCheck, MatchingThenTamperedFolder) {
  TempDir dir;
  const stdfs::path src = stdfs::path(dir.path()) / "release";
  writeFile(src / "a.jar", "alpha");
  writeFile(src / "sub/b.jar", "beta");
  writeFile(src / "c.jar", "gamma");
  const stdfs::path out = stdfs::path(dir.path()) / "manifest.json";
  ASSERT_EQ(runTool(q(src) + " --base-url https://h --version 1 --output " + q(out)).status, 0);

  ToolRun good = runTool("--check " + q(out) + " " + q(src));
  EXPECT_EQ(good.status, 0) << good.out;
  EXPECT_NE(good.out.find("ok         sub/b.jar"), std::string::npos) << good.out;

  writeFile(src / "a.jar", "alpha, modifié");
  stdfs::remove(src / "sub/b.jar");
  ToolRun bad = runTool("--check " + q(out) + " " + q(src));
  EXPECT_EQ(bad.status, 1) << bad.out;
  EXPECT_NE(bad.out.find("différent  a.jar"), std::string::npos) << bad.out;
  EXPECT_NE(bad.out.find("manquant   sub/b.jar"), std::string::npos) << bad.out;
  EXPECT_NE(bad.out.find("ok         c.jar"), std::string::npos) << bad.out;
  EXPECT_NE(bad.out.find("3 fichier(s) listé(s), 2 problème(s)"), std::string::npos) << bad.out;
}

TEST(PublishHash, ThreadsGiveTheSameDigestsInInputOrder) {
  TempDir dir;
  std::vector<SourceFile> files;
  for (int i = 0; i < 9; ++i) {
    std::string content(static_cast<std::size_t>(i) * 50000 + 1, static_cast<char>('a' + i));
    stdfs::path p = stdfs::path(dir.path()) / std::string("f").append(std::to_string(i));
    writeFile(p, content);
    files.push_back({p.filename().string(), p.string(), content.size()});
  }
  auto one = hashFiles(files, 1);
  auto two = hashFiles(files, 2);
  ASSERT_TRUE(one && two);
  EXPECT_EQ(*one, *two);
  EXPECT_EQ((*one)[3], sha(std::string(150001, 'd')));
}

}  // namespace
}  // namespace tessaril::publish

namespace tessaril::publish {
namespace {

TEST(PublishRoundTrip, PublishedFolderInstallsByteIdentical) {
  TempDir dir;
  const stdfs::path site = stdfs::path(dir.path()) / "site";
  const stdfs::path pack = site / "pack" / "1.0";
  writeFile(pack / "alpha.jar", std::string(200000, 'a'));
  writeFile(pack / "sous dossier/bêta mod.jar", "bêta");
  writeFile(pack / "Ünïcödé/ẞ/#1 [x] (y) 100%.jar", std::string(70000, '\x01'));
  writeFile(pack / "config/empty.toml", "");
  writeFile(pack / "config/text.json", "{\"compressible\": \"" + std::string(50000, 'z') + "\"}");

  test::HttpServer server(test::HttpServer::Tls::On);
  ASSERT_TRUE(server.routes().set_mount_point("/", site.string()));
  server.start();

  const stdfs::path manifestPath = site / "releases" / "manifest.json";
  stdfs::create_directories(manifestPath.parent_path());
  ToolRun r = runTool(q(pack) + " --base-url " + server.url("/pack/1.0") +
                      " --version 1.0 --output " + q(manifestPath));
  ASSERT_EQ(r.status, 0) << r.out;

  const stdfs::path appdata = stdfs::path(dir.path()) / "appdata";
  test::ScopedEnv appdataEnv("APPDATA", appdata.string());
  App app(playerConfig(server.url("/releases/manifest.json")));
  Status installed = app.InstallMods();
  ASSERT_THAT(installed, test::IsOk());

  const auto source = tree(pack);
  EXPECT_EQ(tree(appdata / ".minecraft" / "mods"), source);
  EXPECT_EQ(source.size(), 5u);
}

}  // namespace
}  // namespace tessaril::publish
