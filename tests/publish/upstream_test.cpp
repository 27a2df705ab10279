#include "publish/upstream.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "app/manifest.hpp"
#include "crypto/hash.hpp"
#include "fs/file.hpp"
#include "support/files.hpp"
#include "support/http_server.hpp"
#include "support/matchers.hpp"
#include "support/test_ca.hpp"
#include "tool.hpp"
#include "zip_builder.hpp"

namespace tessaril::publish {
namespace {
namespace stdfs = std::filesystem;
using nlohmann::json;
using test::readFile;
using test::TempDir;
using test::writeFile;

std::string hashOf(crypto::HashKind kind, const std::string& content) {
  crypto::Hasher h(kind);
  h.update(std::as_bytes(std::span(content.data(), content.size())));
  return h.finishText();
}
std::string sha256(const std::string& c) {
  return hashOf(crypto::HashKind::Sha256, c);
}

const std::string kA(300000, 'a');
const std::string kB = "bytes of b";
const std::string kReal = "what the moved file really is";

// Two mod hosts: A answers its files, one with the wrong bytes, and redirects twice (to B, and
// to plain http); B answers its files and a 404.
struct Hosts {
  test::HttpServer a{test::HttpServer::Tls::On};
  test::HttpServer b{test::HttpServer::Tls::On};
  test::HttpServer plain{test::HttpServer::Tls::Off};

  Hosts() {
    auto serve = [](test::HttpServer& s, const std::string& path, const std::string& content) {
      s.routes().Get(path, [content](const httplib::Request&, httplib::Response& res) {
        res.set_content(content, "application/octet-stream");
      });
    };
    serve(plain, "/x.jar", kB);
    plain.start();
    serve(b, "/b.jar", kB);
    serve(b, "/real.jar", kReal);
    b.start();
    serve(a, "/a.jar", kA);
    serve(a, "/wrong.jar", "not the bytes the pack names");
    const std::string real = b.url("/real.jar"), insecure = plain.url("/x.jar");
    a.routes().Get("/moved.jar", [real](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(real, 302);
    });
    a.routes().Get("/tohttp.jar", [insecure](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(insecure, 302);
    });
    a.start();
  }
  std::size_t requests() const {
    return a.requests().size() + b.requests().size() + plain.requests().size();
  }
};

// The tool's options with the test CA trusted; with a folder, the pack's own files go under a
// base URL and into its "out".
UpstreamOptions testOptions(const TempDir* dir = nullptr) {
  UpstreamOptions o;
  o.client.extraRootPem = test::TestCa::shared().rootPem();
  o.client.timeout = o.client.connectTimeout = std::chrono::seconds(10);
  if (dir) {
    o.baseUrl = "https://cdn.example/pack";
    o.overridesOut = *dir / "out";
  }
  return o;
}

// "" when nothing was refused, else the first refusal.
std::string firstRefusal(const Upstream& up) {
  return up.refusals.empty() ? "" : up.refusals[0].relative + ": " + up.refusals[0].reason;
}

json mrFile(const std::string& path, const std::string& content, std::vector<std::string> urls) {
  return {{"path", path},
          {"hashes",
           {{"sha1", hashOf(crypto::HashKind::Sha1, content)},
            {"sha512", hashOf(crypto::HashKind::Sha512, content)}}},
          {"downloads", urls},
          {"fileSize", content.size()}};
}

std::string mrIndex(const json& files) {
  return json{{"formatVersion", 1}, {"game", "minecraft"}, {"versionId", "1"}, {"files", files}}
      .dump();
}

std::string writeMrpack(const TempDir& dir, const json& files,
                        std::vector<test::zip::Entry> more = {}) {
  more.insert(more.begin(), {"modrinth.index.json", mrIndex(files)});
  return dir.write("pack.mrpack", test::zip::build(more));
}

// A packwiz pack in `root`: every file listed in index.toml by its SHA-256, the index in
// pack.toml.
struct PwFile {
  std::string path;
  std::string content;
  bool metafile;
};
std::string writePackwiz(const stdfs::path& root, const std::vector<PwFile>& files) {
  std::string index = "hash-format = \"sha256\"\n";
  for (const PwFile& f : files) {
    writeFile(root / f.path, f.content);
    index += "\n[[files]]\nfile = \"" + f.path + "\"\nhash = \"" + sha256(f.content) + "\"\n";
    if (f.metafile) index += "metafile = true\n";
  }
  writeFile(root / "index.toml", index);
  writeFile(root / "pack.toml",
            "name = \"p\"\npack-format = \"packwiz:1.1.0\"\n[index]\nfile = \"index.toml\"\n"
            "hash-format = \"sha256\"\nhash = \"" +
                sha256(index) + "\"\n");
  return (root / "pack.toml").string();
}

std::string pwToml(const std::string& filename, const std::string& url, const std::string& format,
                   const std::string& hash, const std::string& extra = "") {
  return "name = \"m\"\nfilename = \"" + filename + "\"\n" + extra + "\n[download]\nurl = \"" +
         url + "\"\nhash-format = \"" + format + "\"\nhash = \"" + hash + "\"\n";
}

// Every regular file under `root`, by its path there.
std::vector<std::string> filesUnder(const stdfs::path& root) {
  std::vector<std::string> out;
  if (!stdfs::exists(root)) return out;
  for (const auto& e : stdfs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) out.push_back(stdfs::relative(e.path(), root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

void expectFiles(const Upstream& up, const std::vector<ManifestFile>& expected) {
  ASSERT_EQ(up.files.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(up.files[i].Path, expected[i].Path);
    EXPECT_EQ(up.files[i].URL, expected[i].URL) << expected[i].Path;
    EXPECT_EQ(up.files[i].SHA256, expected[i].SHA256) << expected[i].Path;
  }
}

TEST(UpstreamModrinth, ListsEachModUnderTheUrlThePackGivesWithItsDigest) {
  Hosts hosts;
  TempDir dir;
  json client = mrFile("mods/server-only.jar", "s", {hosts.a.url("/never.jar")});
  client["env"] = {{"client", "unsupported"}, {"server", "required"}};
  json optional = mrFile("mods/a.jar", kA, {hosts.a.url("/a.jar")});
  optional["env"] = {{"client", "optional"}, {"server", "unsupported"}};
  const std::string pack =
      writeMrpack(dir,
                  {optional,
                   // the first URL that serves the file is the one listed
                   mrFile("mods/sub/b.jar", kB, {hosts.b.url("/gone.jar"), hosts.b.url("/b.jar")}),
                   // a redirect is followed, and the URL listed is still the pack's
                   mrFile("mods/moved.jar", kReal, {hosts.a.url("/moved.jar")}), client,
                   mrFile("config/c.json", "{}", {hosts.a.url("/c.json")}),
                   mrFile("resourcepacks/r.zip", "r", {hosts.a.url("/r.zip")})},
                  {{"overrides/mods/own.jar", "own, replaced"},
                   {"overrides/config/o.toml", "o"},
                   {"client-overrides/mods/own.jar", "own, client", true},
                   {"server-overrides/mods/s.jar", "server"}});
  UpstreamOptions options = testOptions(&dir);

  Result<Upstream> up = gatherUpstream(pack, options, {}, {});
  ASSERT_THAT(up, test::IsOk());
  EXPECT_EQ(firstRefusal(*up), "");
  expectFiles(*up, {{"a.jar", hosts.a.url("/a.jar"), sha256(kA)},
                    {"moved.jar", hosts.a.url("/moved.jar"), sha256(kReal)},
                    {"own.jar", "https://cdn.example/pack/own.jar", sha256("own, client")},
                    {"sub/b.jar", hosts.b.url("/b.jar"), sha256(kB)}});
  EXPECT_EQ(up->outside, (std::vector<std::string>{"config/c.json", "overrides/config/o.toml",
                                                   "resourcepacks/r.zip"}));
  EXPECT_NE(outsideWarning(*up).find("overrides/config/o.toml"), std::string::npos);
  EXPECT_EQ(up->fetched, 3u);
  EXPECT_EQ(up->carried, 1u);
  // Each file fetched once; nothing asked for the server's file or the files outside mods/.
  std::map<std::string, int> asked;
  for (auto* s : {&hosts.a, &hosts.b}) {
    for (const auto& r : s->requests()) ++asked[r.path];
  }
  EXPECT_EQ(
      asked,
      (std::map<std::string, int>{
          {"/a.jar", 1}, {"/b.jar", 1}, {"/gone.jar", 1}, {"/moved.jar", 1}, {"/real.jar", 1}}));

  EXPECT_FALSE(stdfs::exists(dir / "out"));  // copied only when asked, once all is well
  ASSERT_TRUE(writeCarried(*up, options));
  EXPECT_EQ(filesUnder(dir / "out"), std::vector<std::string>{"own.jar"});
  EXPECT_EQ(readFile(dir / "out/own.jar"), "own, client");
}

TEST(UpstreamModrinth, AnUnpackedIndexTakesItsLayersFromTheFoldersBesideIt) {
  TempDir dir;
  const std::string index = dir.write("pack/modrinth.index.json", mrIndex(json::array()));
  dir.write("pack/overrides/mods/x.jar", "x");
  dir.write("pack/overrides/config/a?b.toml", "a name Windows refuses, outside mods/");
  dir.write("pack/client-overrides/mods/x.jar", "client x");
  UpstreamOptions options = testOptions(&dir);
  Result<Upstream> up = gatherUpstream(index, options, {}, {});
  ASSERT_THAT(up, test::IsOk());
  EXPECT_EQ(firstRefusal(*up), "");
  expectFiles(*up, {{"x.jar", "https://cdn.example/pack/x.jar", sha256("client x")}});
  EXPECT_EQ(up->outside, std::vector<std::string>{"overrides/config/a?b.toml"});
}

TEST(UpstreamPackwiz, ListsEachModUnderItsUrlAndCarriesItsOwnFiles) {
  Hosts hosts;
  TempDir dir;
  const stdfs::path root = stdfs::path(dir.path()) / "pack";
  const std::string pack = writePackwiz(
      root,
      {{"mods/a.pw.toml",
        pwToml("a-1.0.jar", hosts.a.url("/a.jar"), "sha512", hashOf(crypto::HashKind::Sha512, kA)),
        true},
       {"mods/sub/b.pw.toml",
        pwToml("b.jar", hosts.b.url("/b.jar"), "md5", hashOf(crypto::HashKind::Md5, kB),
               "side = \"client\""),
        true},
       {"mods/moved.pw.toml",
        pwToml("moved.jar", hosts.a.url("/moved.jar"), "sha1",
               hashOf(crypto::HashKind::Sha1, kReal), "side = \"both\""),
        true},
       {"mods/srv.pw.toml",
        pwToml("srv.jar", hosts.a.url("/never.jar"), "sha256", sha256("x"), "side = \"server\""),
        true},
       {"resourcepacks/r.pw.toml", pwToml("r.zip", hosts.a.url("/r.zip"), "sha256", sha256("r")),
        true},
       {"mods/own.jar", "carried by the pack", false},
       {"config/x.toml", "x = 1", false}});
  UpstreamOptions options = testOptions(&dir);

  Result<Upstream> up = gatherUpstream(pack, options, {}, {});
  ASSERT_THAT(up, test::IsOk());
  EXPECT_EQ(firstRefusal(*up), "");
  expectFiles(*up, {{"a-1.0.jar", hosts.a.url("/a.jar"), sha256(kA)},
                    {"moved.jar", hosts.a.url("/moved.jar"), sha256(kReal)},
                    {"own.jar", "https://cdn.example/pack/own.jar", sha256("carried by the pack")},
                    {"sub/b.jar", hosts.b.url("/b.jar"), sha256(kB)}});
  EXPECT_EQ(up->outside, (std::vector<std::string>{"config/x.toml", "resourcepacks/r.pw.toml"}));
  ASSERT_TRUE(writeCarried(*up, options));
  EXPECT_EQ(readFile(dir / "out/own.jar"), "carried by the pack");

  // A .pw.toml edited since the index was written: the pack is refused, not half read.
  writeFile(root / "mods/a.pw.toml", pwToml("a-2.0.jar", hosts.a.url("/a.jar"), "sha512",
                                            hashOf(crypto::HashKind::Sha512, kA)));
  up = gatherUpstream(pack, options, {}, {});
  ASSERT_THAT(up, test::IsOk());
  ASSERT_EQ(up->refusals.size(), 1u);
  EXPECT_EQ(up->refusals[0].relative, "mods/a.pw.toml");
  EXPECT_NE(up->refusals[0].reason.find("packwiz refresh"), std::string::npos);
}

TEST(UpstreamRefusals, EachFileIsRefusedWithItsReasonAndNothingIsWritten) {
  Hosts hosts;
  const std::string sha512A = hashOf(crypto::HashKind::Sha512, kA);
  json small = mrFile("mods/a.jar", kA, {hosts.a.url("/a.jar")});
  small["fileSize"] = kA.size() - 1;
  json tooShort = mrFile("mods/a.jar", kA, {hosts.a.url("/a.jar")});
  tooShort["hashes"].erase("sha512");
  tooShort["fileSize"] = kA.size() + 1;
  struct Case {
    std::string name;
    json modrinth;       // one file, or
    std::string pwToml;  // one .pw.toml as mods/m.pw.toml
    std::string reason;
  };
  const Case cases[] = {
      {"404", mrFile("mods/m.jar", kB, {hosts.b.url("/gone.jar")}), "",
       hosts.b.url("/gone.jar") + ": HTTP 404 Not Found"},
      {"wrong bytes", mrFile("mods/m.jar", kA, {hosts.a.url("/wrong.jar")}), "",
       "sha512 différent de celui du pack"},
      {"larger than fileSize", small, "", "plus grand que les 299999 octets annoncés"},
      {"shorter than fileSize", tooShort, "", "300000 octets au lieu des 300001 annoncés"},
      {"redirect to http", mrFile("mods/m.jar", kB, {hosts.a.url("/tohttp.jar")}), "",
       "redirect from https to http refused"},
      {"http URL", mrFile("mods/m.jar", kB, {hosts.plain.url("/x.jar")}), "",
       "URL qui n'est pas en HTTPS"},
      {"unreachable", mrFile("mods/m.jar", kB, {"https://127.0.0.1:1/m.jar"}), "",
       "Get \"https://127.0.0.1:1/m.jar\""},
      {"no sha512 nor sha1",
       json{{"path", "mods/m.jar"},
            {"hashes", {{"md5", "00"}}},
            {"downloads", {hosts.a.url("/a.jar")}},
            {"fileSize", 1}},
       "", "ni sha512 ni sha1"},
      {"curseforge", nullptr,
       "filename = \"m.jar\"\n[download]\nhash-format = \"murmur2\"\nhash = \"1234\"\n"
       "mode = \"metadata:curseforge\"\n",
       "fichier CurseForge sans URL publique"},
      {"murmur2", nullptr, pwToml("m.jar", hosts.a.url("/a.jar"), "murmur2", "1234"),
       "hash murmur2 seul"},
      {"unknown hash-format", nullptr, pwToml("m.jar", hosts.a.url("/a.jar"), "crc32", "1234"),
       "hash-format inconnu: crc32"},
      {"pw http URL", nullptr, pwToml("m.jar", hosts.plain.url("/x.jar"), "sha256", sha256(kB)),
       "URL qui n'est pas en HTTPS"},
      {"malformed hash", nullptr, pwToml("m.jar", hosts.a.url("/a.jar"), "sha512", "abc"),
       "hash sha512 mal formé"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::size_t before = hosts.requests();
    std::string pack;
    std::string name = "mods/m.jar";
    if (!c.modrinth.is_null()) {
      pack = writeMrpack(dir, json::array({c.modrinth}));
      name = c.modrinth["path"];
    } else {
      name = "mods/m.pw.toml";
      pack = writePackwiz(stdfs::path(dir.path()) / "pack", {{name, c.pwToml, true}});
    }
    UpstreamOptions options = testOptions(&dir);
    options.cacheDir = dir / "cache";
    Result<Upstream> up = gatherUpstream(pack, options, {}, {});
    ASSERT_THAT(up, test::IsOk()) << c.name;
    ASSERT_EQ(up->refusals.size(), 1u) << c.name;
    EXPECT_EQ(up->refusals[0].relative, name) << c.name;
    EXPECT_NE(up->refusals[0].reason.find(c.reason), std::string::npos)
        << c.name << ": " << up->refusals[0].reason;
    EXPECT_TRUE(up->files.empty()) << c.name;
    EXPECT_EQ(filesUnder(dir / "cache"), std::vector<std::string>{}) << c.name;
    EXPECT_FALSE(stdfs::exists(dir / "out")) << c.name;
    if (c.reason.find("HTTPS") != std::string::npos) {
      EXPECT_EQ(hosts.requests(), before) << c.name << ": a plain http URL is never asked";
    }
  }
}

TEST(UpstreamCache, TheNextReleaseFetchesOnlyWhatChanged) {
  Hosts hosts;
  TempDir dir;
  const json files = {mrFile("mods/a.jar", kA, {hosts.a.url("/a.jar")}),
                      mrFile("mods/b.jar", kB, {hosts.b.url("/b.jar")}),
                      mrFile("mods/moved.jar", kReal, {hosts.a.url("/moved.jar")})};
  UpstreamOptions options = testOptions();
  options.cacheDir = dir / "cache";

  Result<Upstream> first = gatherUpstream(writeMrpack(dir, files), options, {}, {});
  ASSERT_THAT(first, test::IsOk());
  ASSERT_TRUE(first->refusals.empty());
  EXPECT_EQ(first->fetched, 3u);
  const std::size_t asked = hosts.requests();

  Result<Upstream> second = gatherUpstream(writeMrpack(dir, files), options, {}, {});
  ASSERT_THAT(second, test::IsOk());
  EXPECT_EQ(second->fetched, 0u);
  EXPECT_EQ(second->cached, 3u);
  EXPECT_EQ(hosts.requests(), asked) << "the servers' logs show a request";
  EXPECT_EQ(renderManifest({"1", second->files}), renderManifest({"1", first->files}));

  // The next release changes one file, and moves another to a new URL: those two alone are
  // fetched. A cached copy that was damaged is fetched again, not taken.
  json next = files;
  next[0] = mrFile("mods/a.jar", kReal, {hosts.b.url("/real.jar")});
  next[1] = mrFile("mods/b.jar", kB, {hosts.plain.url("/x.jar"), hosts.b.url("/b.jar")});
  const std::string cachedMoved = (dir / "cache/sha512/") + hashOf(crypto::HashKind::Sha512, kReal);
  writeFile(cachedMoved, "damaged");
  Result<Upstream> third = gatherUpstream(writeMrpack(dir, next), options, {}, {});
  ASSERT_THAT(third, test::IsOk());
  ASSERT_EQ(firstRefusal(*third), "");
  EXPECT_EQ(third->cached, 1u);  // b.jar: its cached URL is still the pack's second
  EXPECT_EQ(third->fetched, 2u);
  EXPECT_EQ(readFile(cachedMoved), kReal);
  expectFiles(*third, {{"a.jar", hosts.b.url("/real.jar"), sha256(kReal)},
                       {"b.jar", hosts.b.url("/b.jar"), sha256(kB)},
                       {"moved.jar", hosts.a.url("/moved.jar"), sha256(kReal)}});
}

TEST(UpstreamLocalFolder, APathBothNameIsRefused) {
  TempDir dir;
  const std::string pack = writeMrpack(
      dir, json::array(), {{"overrides/mods/Own.jar", "pack's"}, {"overrides/mods/b.jar", "b"}});
  UpstreamOptions options = testOptions(&dir);
  const std::vector<SourceFile> local = {{"b.jar", dir / "b.jar", 1}, {"own.jar", dir / "o", 1}};
  Result<Upstream> up = gatherUpstream(pack, options, local, {});
  ASSERT_THAT(up, test::IsOk());
  ASSERT_EQ(up->refusals.size(), 2u);
  EXPECT_EQ(up->refusals[0].relative, "overrides/mods/Own.jar");
  EXPECT_NE(up->refusals[0].reason.find("même nom que own.jar à la casse près"), std::string::npos);
  EXPECT_EQ(up->refusals[1].relative, "overrides/mods/b.jar");
  EXPECT_EQ(up->refusals[1].reason, "le dossier a aussi b.jar");
}

// The tool itself, on packs that need no network: what it refuses before fetching anything.
TEST(UpstreamTool, RefusesBadPacksAndWritesNothing) {
  const std::string bomb(20 * 1024 * 1024, '\0');
  struct Case {
    std::string name;
    std::function<std::string(const TempDir&)> make;  // returns the --upstream argument
    std::string expected;
    std::string extra = "--overrides-out out";
  };
  auto mr = [](std::vector<test::zip::Entry> entries, std::vector<int> alias = {}) {
    return [entries, alias](const TempDir& d) {
      return d.write("p.mrpack", test::zip::build(entries, alias));
    };
  };
  const test::zip::Entry index{"modrinth.index.json", mrIndex(json::array())};
  const Case cases[] = {
      {"entry leaving", mr({index, {"overrides/../../evil.jar", "x"}}),
       "refusé: overrides/../../evil.jar: chemin qui sort du pack"},
      {"absolute entry", mr({index, {"/tmp/evil.jar", "x"}}),
       "refusé: /tmp/evil.jar: chemin absolu"},
      {"drive letter", mr({index, {"C:evil.jar", "x"}}), "refusé: C:evil.jar: chemin absolu"},
      {"listed path leaving",
       mr({{"modrinth.index.json",
            mrIndex(json::array({mrFile("mods/../../evil.jar", "x", {"https://h/x"})}))}}),
       "refusé: mods/../../evil.jar: chemin qui sort du pack"},
      {"server file's path leaving",
       [](const TempDir& d) {
         json f = mrFile("../evil.jar", "x", {"https://h/x"});
         f["env"] = {{"client", "unsupported"}};
         return d.write("p.mrpack",
                        test::zip::build({{"modrinth.index.json", mrIndex(json::array({f}))}}));
       },
       "refusé: ../evil.jar: chemin qui sort du pack"},
      {"packwiz filename leaving",
       [](const TempDir& d) {
         return writePackwiz(
             stdfs::path(d.path()) / "pw",
             {{"mods/m.pw.toml",
               pwToml("../../evil.jar", "https://h/m", "sha256", sha256("m"), "side = \"server\""),
               true}});
       },
       "refusé: mods/m.pw.toml: chemin qui sort du pack"},
      {"name the program refuses",
       mr({{"modrinth.index.json",
            mrIndex(json::array({mrFile("mods/NUL.jar", "x", {"https://h/x"})}))}}),
       "refusé: mods/NUL.jar: nom réservé par Windows"},
      {"zip bomb", mr({index, {"overrides/mods/bomb.jar", bomb, true}}), "bombe zip?"},
      {"overlapping entries",
       mr({index, {"overrides/mods/a.jar", "same bytes"}, {"overrides/mods/b.jar", "other"}},
          {-1, -1, 1}),
       "les entrées overrides/mods/a.jar et overrides/mods/b.jar se chevauchent"},
      {"index not JSON", mr({{"modrinth.index.json", "{\"files\": [ oops"}}),
       "modrinth.index.json n'est pas du JSON valide"},
      {"not a zip", [](const TempDir& d) { return d.write("p.mrpack", "PK but not a zip"); },
       "pas une archive zip lisible"},
      {"unknown hash-format",
       [](const TempDir& d) {
         return writePackwiz(
             stdfs::path(d.path()) / "pw",
             {{"mods/m.pw.toml", pwToml("m.jar", "https://h/m", "crc32", "12"), true}});
       },
       "refusé: mods/m.pw.toml: hash-format inconnu: crc32"},
      {"TOML that is not", [](const TempDir& d) { return d.write("pack.toml", "[index\nfile="); },
       "pack.toml n'est pas du TOML valide (ligne 1"},
      {"carried file without --overrides-out", mr({index, {"overrides/mods/own.jar", "x"}}),
       "refusé: overrides/mods/own.jar: fichier du pack sans URL: il faut --base-url et "
       "--overrides-out",
       ""},
      {"a path both name", mr({index, {"overrides/mods/local.jar", "x"}}),
       "refusé: overrides/mods/local.jar: le dossier a aussi local.jar"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    writeFile(dir / "folder/local.jar", "local");
    const std::string pack = c.make(dir);
    const auto before = filesUnder(dir.path());
    // Run from the test's folder, so that anything written lands where it is seen.
    ToolRun r =
        runProgram("cd " + q(dir.path()) + " && " + TESSARIL_PUBLISH_EXE,
                   "folder --upstream " + q(pack) +
                       " --base-url https://cdn.example/p --version 1 --output manifest.json "
                       "--cache cache " +
                       c.extra);
    EXPECT_EQ(r.status, 1) << c.name << ":\n" << r.out;
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << c.name << ":\n" << r.out;
    EXPECT_EQ(filesUnder(dir.path()), before) << c.name << ": something was written";
    EXPECT_FALSE(stdfs::exists(stdfs::path(dir.path()).parent_path() / "evil.jar"));
  }
}

TEST(UpstreamTool, PublishesAPacksOwnFilesBesideAFolderTheSameBytesEachTime) {
  TempDir dir;
  writeFile(dir / "folder/local.jar", "local");
  const std::string pack = writeMrpack(dir, json::array(),
                                       {{"overrides/mods/own.jar", "own"},
                                        {"overrides/mods/sous dossier/été.jar", "été", true},
                                        {"overrides/options.txt", "o"}});
  const std::string args = "folder --upstream " + q(pack) +
                           " --base-url https://cdn.example/p --version 2 --overrides-out out "
                           "--output ";
  const std::string cd = "cd " + q(dir.path()) + " && ";
  ToolRun r1 = runProgram(cd + TESSARIL_PUBLISH_EXE, args + "m1.json");
  ASSERT_EQ(r1.status, 0) << r1.out;
  EXPECT_NE(r1.out.find("attention: 1 fichier(s) du pack hors de mods/"), std::string::npos);
  EXPECT_NE(r1.out.find("  overrides/options.txt"), std::string::npos) << r1.out;
  ToolRun r2 = runProgram(cd + TESSARIL_PUBLISH_EXE, args + "m2.json");
  ASSERT_EQ(r2.status, 0) << r2.out;
  EXPECT_EQ(readFile(dir / "m1.json"), readFile(dir / "m2.json"));

  fs::File f = std::move(fs::File::openRead(dir / "m1.json")).value();
  Result<Manifest> m = decodeManifest(f);
  ASSERT_THAT(m, test::IsOk());
  ASSERT_EQ(m->Files.size(), 3u);
  EXPECT_EQ(m->Files[0].Path, "local.jar");
  EXPECT_EQ(m->Files[1].Path, "own.jar");
  EXPECT_EQ(m->Files[1].SHA256, sha256("own"));
  EXPECT_EQ(m->Files[2].URL, "https://cdn.example/p/sous%20dossier/%C3%A9t%C3%A9.jar");
  EXPECT_EQ(m->Files[2].SHA256, sha256("été"));
  EXPECT_EQ(filesUnder(dir / "out"), (std::vector<std::string>{"own.jar", "sous dossier/été.jar"}));
  EXPECT_EQ(readFile(dir / "out/sous dossier/été.jar"), "été");
}

TEST(UpstreamTool, UsageErrors) {
  const std::pair<std::string, std::string> cases[] = {
      {"--upstream", "--upstream attend un pack"},
      {"--upstream p.mrpack", "--version ne peut pas être vide"},
      {"f --cache c --version 1 --base-url https://h/",
       "--cache et --overrides-out vont avec --upstream"},
      {"--upstream p.mrpack --version 1 --base-url ftp://h/", "--base-url doit être une URL"},
      {"--upstream nowhere.zip --version 1", "ni un .mrpack, ni un modrinth.index.json"},
  };
  for (const auto& [args, expected] : cases) {
    ToolRun r = runTool(args);
    EXPECT_NE(r.status, 0) << args;
    EXPECT_NE(r.out.find(expected), std::string::npos) << args << ":\n" << r.out;
  }
}

}  // namespace
}  // namespace tessaril::publish
