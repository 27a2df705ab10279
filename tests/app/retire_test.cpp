// Retiring the files of earlier releases, through the whole install run on the bench of
// install_run.hpp: manifests with "files" and "retired" served on 127.0.0.1, a real mods folder,
// and the events the page receives.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "base/case_fold.hpp"
#include "install_run.hpp"
#include "support/files.hpp"
#include "sync_helpers.hpp"

namespace tessaril {
namespace {

namespace stdfs = std::filesystem;
using Json = nlohmann::ordered_json;

const std::string kDone = "Mise à jour terminée";
// In a case's mods folder: a folder rather than a file.
const std::string kFolder = "<folder>";

// Names are UTF-8 on both platforms; a std::string would be read in the ANSI code page on Windows.
stdfs::path native(const std::string& utf8) {
  return stdfs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string sha(const std::string& bytes) {
  return test::sha256Hex(bytes);
}

// "retired" entries, each naming a path and the digest of the given bytes.
Json retiredOf(std::initializer_list<std::pair<std::string, std::string>> entries) {
  Json list = Json::array();
  for (const auto& [path, bytes] : entries)
    list.push_back({{"path", path}, {"sha256", sha(bytes)}});
  return list;
}

Json retiredDigests(const std::string& path, std::initializer_list<std::string> digests) {
  Json list = Json::array();
  for (const std::string& digest : digests) list.push_back({{"path", path}, {"sha256", digest}});
  return list;
}

struct Listed {
  std::string path;
  std::string content;
  bool served = true;  // else its URL answers 404
};

struct Case {
  std::string name;
  std::vector<Listed> listed;
  Json more;  // the manifest's members after "files"
  // The mods folder before the run: paths relative to it (a "../" one lies beside it), with their
  // bytes or kFolder, made in this order.
  std::vector<std::pair<std::string, std::string>> before;
  std::string status = kDone;
  std::vector<std::string> retired = {};  // the paths that "Retiré: " events name, in order
  std::set<std::string> gone = {};        // the paths of `before` that the run removes
};

class RetireRunTest : public InstallRunTest {
 protected:
  // Every regular file under the mods folder, relative to it.
  std::vector<std::string> filesInMods() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : stdfs::recursive_directory_iterator(native(mods()), ec)) {
      if (!e.is_regular_file()) continue;
      const std::u8string rel = e.path().lexically_relative(native(mods())).generic_u8string();
      out.emplace_back(rel.begin(), rel.end());
    }
    return out;
  }

  void run(const Case& c) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(native(appdata.path() + "/.minecraft"));
    makeMods();
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < c.listed.size(); ++i) {
      const Listed& l = c.listed[i];
      const std::string name = "f" + std::to_string(i);
      if (l.served) {
        entries.push_back(serve(l.path, name, l.content));
      } else {
        entries.push_back({l.path, server.url("/files/missing-" + name), sha(l.content)});
      }
    }
    publish(entries, c.more);
    for (const auto& [path, bytes] : c.before) {
      if (bytes == kFolder) {
        stdfs::create_directories(native(inMods(path)));
      } else {
        test::writeFile(native(inMods(path)), bytes);
      }
    }
    const std::size_t seenBefore = context->progress().size();

    EXPECT_EQ(app->UpdateMods(), c.status == kDone ? kDone : "Erreur: " + c.status);

    Events events = context->progress();
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(seenBefore));
    std::vector<std::string> retired;
    std::size_t lastListed = 0, firstRetired = events.size();
    for (std::size_t i = 0; i < events.size(); ++i) {
      const auto& [progress, status] = events[i];
      if (status.starts_with("Retiré: ")) {
        retired.push_back(status.substr(std::string("Retiré: ").size()));
        EXPECT_EQ(progress, 100) << status;
        firstRetired = std::min(firstRetired, i);
      } else if (status.starts_with("Déjà à jour: ") || status.starts_with("Installé: ")) {
        lastListed = i;
      }
    }
    EXPECT_EQ(retired, c.retired);
    if (!retired.empty()) {
      EXPECT_GT(firstRetired, lastListed) << "retired before a listed file";
    }

    // What stays reads as it did, except the listed files a whole run put in place.
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& [path, bytes] : c.before) {
      if (!c.gone.contains(path)) expected.emplace_back(path, bytes);
    }
    if (c.status == kDone) {
      for (const Listed& l : c.listed) expected.emplace_back(l.path, l.content);
    }
    for (const auto& [path, bytes] : expected) {
      // A later entry for the same path (a listed file) says what it holds now.
      const auto last = std::find_if(expected.rbegin(), expected.rend(),
                                     [&](const auto& e) { return e.first == path; });
      if (last->second != bytes) continue;
      if (bytes == kFolder) {
        EXPECT_TRUE(test::isDirectory(inMods(path))) << path;
      } else {
        EXPECT_EQ(test::readFile(native(inMods(path))), bytes) << path;
      }
    }
    for (const std::string& path : c.gone) {
      EXPECT_FALSE(stdfs::exists(native(inMods(path)))) << path << " is still there";
    }
    // Nothing else appeared (names compared as the folder compares them, which on Windows
    // ignores letter case).
    std::set<std::string> known;
    for (const auto& [path, bytes] : expected) known.insert(simpleCaseFold(path));
    for (const Listed& l : c.listed) known.insert(simpleCaseFold(l.path));
    for (const std::string& file : filesInMods()) {
      EXPECT_TRUE(known.contains(simpleCaseFold(file))) << "unexpected file " << file;
    }
  }
};

TEST_F(RetireRunTest, EachRetiredEntryRemovedOnlyWhereTheFolderHoldsItsExactBytes) {
  const std::string digest = sha("old");
  const Case cases[] = {
      {.name = "renamed and dropped files go, kept and own files stay",
       .listed = {{"sodium-0.5.8.jar", "sodium new"}, {"kept.jar", "kept"}},
       .more = {{"retired",
                 retiredOf({{"sodium-0.5.3.jar", "sodium old"}, {"dropped.jar", "dropped"}})}},
       .before = {{"sodium-0.5.3.jar", "sodium old"},
                  {"dropped.jar", "dropped"},
                  {"kept.jar", "kept"},
                  {"mine.jar", "the player's own"}},
       .retired = {"sodium-0.5.3.jar", "dropped.jar"},
       .gone = {"sodium-0.5.3.jar", "dropped.jar"}},
      {.name = "a retired path that a listed entry names is kept",
       .listed = {{"a.jar", "same"}},
       .more = {{"retired", retiredOf({{"a.jar", "same"}})}},
       .before = {{"a.jar", "same"}}},
      {.name = "also when the paths differ by letter case, separators or steps only",
       .listed = {{"Mod.jar", "x"}, {"Été/Ça.jar", "y"}},
       .more = {{"retired", retiredOf({{"mod.JAR", "x"},
                                       {"./MOD.jar", "x"},
                                       {"sub/../mOd.jar", "x"},
                                       {"\\MOD.JAR", "x"},
                                       {"éTÉ\\çA.jar", "y"}})}},
       // Two files on Linux, one on Windows: either way each name reads as it was written.
       .before = {{"Mod.jar", "x"}, {"mod.JAR", "x"}, {"Été/Ça.jar", "y"}, {"éTÉ/çA.jar", "y"}}},
      {.name = "letter case is simple folding, not full: ß is not ss",
       .listed = {{"straße.jar", "s"}},
       .more = {{"retired", retiredOf({{"STRASSE.jar", "s"}})}},
       .before = {{"straße.jar", "s"}, {"STRASSE.jar", "s"}},
       .retired = {"STRASSE.jar"},
       .gone = {"STRASSE.jar"}},
      {.name = "a dangerous retired path ends the run",
       .listed = {{"kept.jar", "kept"}},
       .more = {{"retired", retiredOf({{"../evil.jar", "evil"}})}},
       .before = {{"../evil.jar", "evil"}},
       .status = "chemin dangereux dans manifest: ../evil.jar"},
      {.name = "a forbidden retired path ends the run",
       .listed = {},
       .more = {{"retired", retiredOf({{"C:/x.jar", "x"}})}},
       .before = {},
       .status = "chemin interdit dans manifest: C:/x.jar"},
      {.name = "a refused path after a removable entry: nothing removed",
       .listed = {{"kept.jar", "kept"}},
       .more = {{"retired", retiredOf({{"old.jar", "old"}, {"sub/../../x.jar", "x"}})}},
       .before = {{"old.jar", "old"}, {"../x.jar", "x"}},
       .status = "chemin dangereux dans manifest: sub/../../x.jar"},
      {.name = "nothing there, a folder there, other bytes there: left alone",
       .listed = {{"kept.jar", "kept"}},
       .more = {{"retired",
                 retiredOf({{"absent.jar", "a"}, {"folder.jar", "f"}, {"mine.jar", "release"}})}},
       .before = {{"folder.jar", kFolder}, {"mine.jar", "the player's own bytes"}}},
      {.name = "a listed file that fails after some are installed: nothing retired",
       .listed = {{"a.jar", "a"}, {"b.jar", "b", false}},
       .more = {{"retired", retiredOf({{"old.jar", "old"}})}},
       .before = {{"old.jar", "old"}},
       .status = "téléchargement HTTP status invalide: 404 Not Found"},
      {.name = "the keys in other letter cases",
       .listed = {{"kept.jar", "kept"}},
       // Repeated keys: each array decoded over the entries the one before left.
       .more = {{"RETIRED", Json::array({Json{{"PATH", "old.jar"}, {"SHA256", digest}}})},
                {"Retired", Json::array({Json{{"Path", "old.jar"}, {"Sha256", digest}},
                                         Json{{"path", "two.jar"}}})},
                {"retireD", Json::array({nullptr, Json{{"sHa256", sha("two")}}})}},
       .before = {{"old.jar", "old"}, {"two.jar", "two"}},
       .retired = {"old.jar", "two.jar"},
       .gone = {"old.jar", "two.jar"}},
      {.name = "a digest in capitals matches",
       .listed = {},
       .more = {{"retired", retiredDigests("old.jar", {test::upper(digest)})}},
       .before = {{"old.jar", "old"}},
       .retired = {"old.jar"},
       .gone = {"old.jar"}},
      {.name = "digests that are not 64 hexadecimal digits never match",
       .listed = {},
       .more = {{"retired",
                 retiredDigests("old.jar", {"old", digest.substr(0, 63), digest + " ", " " + digest,
                                            digest + "0", std::string(64, 'z')})}},
       .before = {{"old.jar", "old"}}},
      {.name = "one path with several earlier versions, and an entry given twice",
       .listed = {},
       .more = {{"retired", retiredOf({{"mod.jar", "v1"}, {"mod.jar", "v2"}, {"mod.jar", "v2"}})}},
       .before = {{"mod.jar", "v2"}},
       .retired = {"mod.jar"},
       .gone = {"mod.jar"}},
      {.name = "paths named as written, their folders kept",
       .listed = {},
       .more = {{"retired",
                 retiredOf({{"sub\\old.jar", "old"}, {"sub2/./deep//old.jar", "old2"}})}},
       .before = {{"sub", kFolder},
                  {"sub/old.jar", "old"},
                  {"sub2/deep", kFolder},
                  {"sub2/deep/old.jar", "old2"}},
       .retired = {"sub\\old.jar", "sub2/./deep//old.jar"},
       .gone = {"sub/old.jar", "sub2/deep/old.jar"}},
      {.name = "retired null is no retired entry",
       .listed = {{"kept.jar", "kept"}},
       .more = {{"retired", nullptr}},
       .before = {{"old.jar", "old"}}},
      {.name = "an empty path is incomplete",
       .listed = {},
       .more = {{"retired", retiredOf({{"old.jar", "old"}, {"", "old"}})}},
       .before = {{"old.jar", "old"}},
       .status = "manifest invalide: chaque fichier retiré doit avoir path et sha256"},
      {.name = "an empty, null or absent digest, or a null entry, is incomplete",
       .listed = {},
       .more = {{"retired", Json::array({Json{{"path", "old.jar"}, {"sha256", ""}},
                                         Json{{"path", "old.jar"}, {"sha256", nullptr}},
                                         Json{{"path", "old.jar"}}, nullptr})}},
       .before = {{"old.jar", "old"}},
       .status = "manifest invalide: chaque fichier retiré doit avoir path et sha256"},
      {.name = "an incomplete listed entry is reported first",
       .listed = {},
       .more = {{"files", Json::array({Json{{"path", "a.jar"}}})},
                {"retired", Json::array({Json::object()})}},
       .before = {},
       .status = "manifest invalide: chaque fichier doit avoir path, url et sha256"},
      {.name = "retired that is not an array",
       .listed = {},
       .more = {{"retired", "old.jar"}},
       .before = {{"old.jar", "old"}},
       .status = "manifest JSON invalide: json: cannot unmarshal string into field "
                 "Manifest.retired of type []RetiredFile"},
      {.name = "retired entries that are not objects",
       .listed = {},
       .more = {{"retired", Json::array({"old.jar"})}},
       .before = {{"old.jar", "old"}},
       .status = "manifest JSON invalide: json: cannot unmarshal string into field "
                 "Manifest.retired of type RetiredFile"},
  };
  for (const Case& c : cases) run(c);
}

// The events of a run that installs, keeps and retires, in their order; then a second run that
// finds everything in place.
TEST_F(RetireRunTest, RetiresAfterTheLastListedFileAndNamesEachRemovalOnce) {
  makeMods();
  const Entry fresh = serve("sodium-0.5.8.jar", "sodium-0.5.8.jar", "sodium new");
  const Entry kept = serve("lithium.jar", "lithium.jar", "lithium");
  publish({fresh, kept}, {{"retired", retiredOf({{"sodium-0.5.3.jar", "sodium old"},
                                                 {"gone.jar", "gone"},
                                                 {"mine.jar", "release bytes"}})}});
  test::writeFile(inMods("sodium-0.5.3.jar"), "sodium old");
  test::writeFile(inMods("gone.jar"), "gone");
  test::writeFile(inMods("lithium.jar"), "lithium");
  test::writeFile(inMods("mine.jar"), "the player's own");

  EXPECT_EQ(app->UpdateMods(), kDone);
  EXPECT_EQ(context->progress(), (Events{
                                     {0, "Chargement du manifest..."},
                                     {0, "Vérification sodium-0.5.8.jar..."},
                                     {0, "Téléchargement sodium-0.5.8.jar..."},
                                     {50, "Installé: sodium-0.5.8.jar"},
                                     {50, "Vérification lithium.jar..."},
                                     {100, "Déjà à jour: lithium.jar"},
                                     {100, "Retiré: sodium-0.5.3.jar"},
                                     {100, "Retiré: gone.jar"},
                                     {100, kDone},
                                 }));
  EXPECT_EQ(test::listDir(mods()),
            (std::vector<std::string>{"lithium.jar", "mine.jar", "sodium-0.5.8.jar"}));
  EXPECT_EQ(server.hits("/files/sodium-0.5.8.jar"), 1);
  EXPECT_EQ(server.hits("/files/lithium.jar"), 0);

  const std::size_t first = context->progress().size();
  EXPECT_EQ(app->UpdateMods(), kDone);
  const Events again = context->progress();
  EXPECT_EQ(Events(again.begin() + static_cast<std::ptrdiff_t>(first), again.end()),
            (Events{{0, "Chargement du manifest..."},
                    {0, "Vérification sodium-0.5.8.jar..."},
                    {50, "Déjà à jour: sodium-0.5.8.jar"},
                    {50, "Vérification lithium.jar..."},
                    {100, "Déjà à jour: lithium.jar"},
                    {100, kDone}}));
  EXPECT_EQ(server.hits("/files/sodium-0.5.8.jar"), 1);
}

TEST_F(RetireRunTest, AManifestWithoutFilesStillRetires) {
  publish({}, {{"retired", retiredOf({{"old.jar", "old"}})}});
  makeMods();
  test::writeFile(inMods("old.jar"), "old");
  EXPECT_EQ(app->UpdateMods(), kDone);
  EXPECT_EQ(context->progress(), (Events{{0, "Chargement du manifest..."},
                                         {100, "Aucun fichier à mettre à jour"},
                                         {100, "Retiré: old.jar"},
                                         {100, kDone}}));
  EXPECT_FALSE(test::exists(inMods("old.jar")));
}

// A FIFO reads as nothing at all once its writer is gone: were it read, the digest of an empty
// file retired by an earlier release would match it.
TEST_F(RetireRunTest, OnlyARegularFileIsCompared) {
  makeMods();
  if (!test::makeFifo(inMods("empty.jar"))) GTEST_SKIP() << "no FIFOs on this system";
  publish({}, {{"retired", retiredOf({{"empty.jar", ""}})}});
  EXPECT_EQ(app->UpdateMods(), kDone);
  EXPECT_TRUE(test::exists(inMods("empty.jar")));
  EXPECT_EQ(context->progress().size(), 3u);
}

// A link is the player's: no release places one. Left alone even when what it leads to holds the
// retired bytes, and so is that file.
TEST_F(RetireRunTest, ALinkAtARetiredPathIsLeftAlone) {
  makeMods();
  const stdfs::path target = native(appdata.path() + "/kept-elsewhere.jar");
  test::writeFile(target, "old");
  std::error_code failed;
  stdfs::create_symlink(target, native(inMods("old.jar")), failed);
  if (failed) GTEST_SKIP() << "no symbolic links here: " << failed.message();
  publish({}, {{"retired", retiredOf({{"old.jar", "old"}})}});
  EXPECT_EQ(app->UpdateMods(), kDone);
  EXPECT_TRUE(stdfs::is_symlink(native(inMods("old.jar"))));
  EXPECT_EQ(test::readFile(target), "old");
  EXPECT_EQ(context->progress().size(), 3u);
}

TEST_F(RetireRunTest, AHundredThousandRetiredEntries) {
  makeMods();
  Json retired = Json::array();
  for (int i = 0; i < 100'000; ++i) {
    retired.push_back({{"path", "old/m" + std::to_string(i) + ".jar"},
                       {"sha256", sha("version " + std::to_string(i))}});
  }
  for (int i : {0, 4'242, 99'999}) {
    test::writeFile(inMods("old/m" + std::to_string(i) + ".jar"), "version " + std::to_string(i));
  }
  test::writeFile(inMods("old/m7.jar"), "the player's own");
  const Entry kept = serve("kept.jar", "kept.jar", "kept");
  publish({kept}, {{"retired", retired}});

  EXPECT_EQ(app->UpdateMods(), kDone);
  const Events events = context->progress();
  ASSERT_EQ(events.size(), 8u);
  EXPECT_EQ(events[4].second, "Retiré: old/m0.jar");
  EXPECT_EQ(events[5].second, "Retiré: old/m4242.jar");
  EXPECT_EQ(events[6].second, "Retiré: old/m99999.jar");
  EXPECT_EQ(test::listDir(inMods("old")), std::vector<std::string>{"m7.jar"});
}

}  // namespace
}  // namespace tessaril
