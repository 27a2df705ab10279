// The install run end to end, on the bench of install_run.hpp.
#include "app/install_mods.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "install_run.hpp"
#include "support/files.hpp"
#include "sync_helpers.hpp"

namespace tessaril {
namespace {

TEST_F(InstallRunTest, WorkedExample) {
  makeMods();
  const Entry a = serve("a.jar", "a.jar", "content of a");
  const Entry b = serve("b.jar", "b.jar", "content of b");
  const Entry c = serve("c.jar", "c.jar", "content of c, new");
  publish({a, b, c});
  test::writeFile(inMods("a.jar"), "content of a");
  test::writeFile(inMods("c.jar"), "content of c, old");
  test::writeFile(inMods("notes.txt"), "mine");  // not listed: never touched
  test::writeFile(inMods("other.jar"), "also mine");

  EXPECT_EQ(app->UpdateMods(), "Mise à jour terminée");

  EXPECT_EQ(context->progress(), (Events{
                                     {0, "Chargement du manifest..."},
                                     {0, "Vérification a.jar..."},
                                     {33, "Déjà à jour: a.jar"},
                                     {33, "Vérification b.jar..."},
                                     {33, "Téléchargement b.jar..."},
                                     {66, "Installé: b.jar"},
                                     {66, "Vérification c.jar..."},
                                     {66, "Téléchargement c.jar..."},
                                     {100, "Installé: c.jar"},
                                     {100, "Mise à jour terminée"},
                                 }));
  // The event's wire form: one argument, progress first.
  const auto raw = context->events();
  ASSERT_FALSE(raw.empty());
  EXPECT_EQ(raw[0].name, "update-progress");
  EXPECT_EQ(raw[0].dataJson, R"([{"progress":0,"status":"Chargement du manifest..."}])");

  EXPECT_EQ(server.hits("/files/a.jar"), 0);
  EXPECT_EQ(test::readFile(inMods("a.jar")), "content of a");
  EXPECT_EQ(test::readFile(inMods("b.jar")), "content of b");
  EXPECT_EQ(test::readFile(inMods("c.jar")), "content of c, new");
  EXPECT_EQ(test::readFile(inMods("notes.txt")), "mine");
  EXPECT_EQ(test::readFile(inMods("other.jar")), "also mine");
  EXPECT_EQ(test::listDir(mods()),
            (std::vector<std::string>{"a.jar", "b.jar", "c.jar", "notes.txt", "other.jar"}));

  // A second run finds everything in place and downloads nothing.
  EXPECT_EQ(app->UpdateMods(), "Mise à jour terminée");
  EXPECT_EQ(server.hits("/files/b.jar"), 1);
  EXPECT_EQ(server.hits("/files/c.jar"), 1);
}

TEST_F(InstallRunTest, EmptyManifestCreatesTheModsFolderAndSaysSo) {
  publish({});
  EXPECT_EQ(app->UpdateMods(), "Mise à jour terminée");
  EXPECT_EQ(context->progress(), (Events{{0, "Chargement du manifest..."},
                                         {100, "Aucun fichier à mettre à jour"},
                                         {100, "Mise à jour terminée"}}));
  EXPECT_TRUE(test::isDirectory(mods()));
}

TEST_F(InstallRunTest, OneEntryAlreadyUpToDate) {
  makeMods();
  const Entry a = serve("a.jar", "a.jar", "same");
  publish({a});
  test::writeFile(inMods("a.jar"), "same");
  EXPECT_EQ(app->UpdateMods(), "Mise à jour terminée");
  EXPECT_EQ(context->progress(), (Events{{0, "Chargement du manifest..."},
                                         {0, "Vérification a.jar..."},
                                         {100, "Déjà à jour: a.jar"},
                                         {100, "Mise à jour terminée"}}));
}

TEST(ProgressShare, DividesFirstThenMultipliesThenTruncates) {
  struct Case {
    std::size_t k, n;
    std::int64_t share;
  };
  for (const Case& c : {Case{0, 3, 0},
                        {1, 3, 33},
                        {2, 3, 66},
                        {3, 3, 100},
                        {29, 50, 57},
                        {28, 50, 56},
                        {30, 50, 60},
                        {29, 100, 28},
                        {57, 100, 56},
                        {58, 100, 57},
                        {59, 100, 59},
                        {1, 1, 100},
                        {0, 1, 0}}) {
    EXPECT_EQ(progressShare(c.k, c.n), c.share) << c.k << " of " << c.n;
  }
}

// Many files already in place: every check and every "up to date" carries the share of the files
// done, with the double-precision values where they differ from whole-number arithmetic.
TEST_F(InstallRunTest, PercentagesOverFiftyAndAHundredEntries) {
  for (std::size_t n : {50u, 100u}) {
    SCOPED_TRACE(n);
    std::filesystem::remove_all(mods());
    makeMods();
    std::vector<Entry> entries;
    for (std::size_t k = 0; k < n; ++k) {
      const std::string name = std::string("f").append(std::to_string(k)).append(".jar");
      const std::string content = "file " + std::to_string(k);
      test::writeFile(inMods(name), content);
      entries.push_back({name, server.url("/files/" + name), test::sha256Hex(content)});
    }
    publish(entries);
    auto before = context->progress().size();
    ASSERT_EQ(app->UpdateMods(), "Mise à jour terminée");
    Events events = context->progress();
    events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(before));
    ASSERT_EQ(events.size(), 2 * n + 2);
    for (std::size_t k = 0; k < n; ++k) {
      const std::string name = std::string("f").append(std::to_string(k)).append(".jar");
      const auto& check = events[1 + 2 * k];
      const auto& done = events[2 + 2 * k];
      EXPECT_EQ(check.second, "Vérification " + name + "...");
      EXPECT_EQ(done.second, "Déjà à jour: " + name);
      // k files done before the check, k + 1 after it.
      auto expected = [&](std::size_t filesDone) -> long long {
        const long long whole = static_cast<long long>(filesDone * 100 / n);
        if (n == 50 && filesDone == 29) return 57;
        if (n == 100 && (filesDone == 29 || filesDone == 57 || filesDone == 58)) return whole - 1;
        return whole;
      };
      EXPECT_EQ(check.first, expected(k)) << name;
      EXPECT_EQ(done.first, expected(k + 1)) << name;
    }
    EXPECT_EQ(events.back(), (std::pair<long long, std::string>{100, "Mise à jour terminée"}));
  }
}

TEST_F(InstallRunTest, PathsKeepTheirSeparatorsInMessagesAndSubfoldersAppearBeforeTheDownload) {
  const Entry x = serve("sub/deep/x.jar", "x.jar", "x");
  const Entry y = serve("sub2\\y.jar", "y.jar", "y");
  publish({x, y});
  std::vector<std::pair<std::string, bool>> subfolderSeen;
  context->onEvent = [&](std::string_view, std::string_view data) {
    const std::string status = nlohmann::json::parse(data)[0]["status"];
    subfolderSeen.emplace_back(status, test::isDirectory(inMods("sub/deep")));
  };
  EXPECT_EQ(app->UpdateMods(), "Mise à jour terminée");
  EXPECT_EQ(subfolderSeen, (std::vector<std::pair<std::string, bool>>{
                               {"Chargement du manifest...", false},
                               {"Vérification sub/deep/x.jar...", false},
                               {"Téléchargement sub/deep/x.jar...", false},
                               {"Installé: sub/deep/x.jar", true},
                               {"Vérification sub2\\y.jar...", true},
                               {"Téléchargement sub2\\y.jar...", true},
                               {"Installé: sub2\\y.jar", true},
                               {"Mise à jour terminée", true},
                           }));
  EXPECT_EQ(test::readFile(inMods("sub/deep/x.jar")), "x");
  EXPECT_EQ(test::readFile(inMods("sub2/y.jar")), "y");
}

TEST_F(InstallRunTest, SamePathTwice) {
  const Entry first = serve("dup.jar", "first", "first");
  const Entry again = serve("dup.jar", "first", "first");
  const Entry second = serve("./dup.jar", "second", "second");
  publish({first, again, second});
  EXPECT_EQ(app->UpdateMods(), "Mise à jour terminée");
  EXPECT_EQ(context->progress(), (Events{
                                     {0, "Chargement du manifest..."},
                                     {0, "Vérification dup.jar..."},
                                     {0, "Téléchargement dup.jar..."},
                                     {33, "Installé: dup.jar"},
                                     {33, "Vérification dup.jar..."},
                                     {66, "Déjà à jour: dup.jar"},
                                     {66, "Vérification ./dup.jar..."},
                                     {66, "Téléchargement ./dup.jar..."},
                                     {100, "Installé: ./dup.jar"},
                                     {100, "Mise à jour terminée"},
                                 }));
  EXPECT_EQ(test::readFile(inMods("dup.jar")), "second");
}

TEST_F(InstallRunTest, WithoutAContextTheRunWorksSilently) {
  const Entry a = serve("a.jar", "a.jar", "a");
  publish({a});
  App silent(test::testConfig(server.url("/releases/manifest.json")));
  EXPECT_EQ(silent.UpdateMods(), "Mise à jour terminée");
  EXPECT_EQ(test::readFile(inMods("a.jar")), "a");
  server.put("/releases/manifest.json", "<html>", 500, "Internal Server Error");
  EXPECT_EQ(silent.UpdateMods(),
            "Erreur: manifest HTTP status invalide: 500 Internal Server Error");
  EXPECT_TRUE(context->events().empty());
}

TEST_F(InstallRunTest, ProgressIsClampedAndOnlySentWithAContext) {
  for (long long p : {-5LL, 250LL, 0LL, 100LL, 42LL}) AppTestAccess::emitProgress(*app, p, "x");
  EXPECT_EQ(context->progress(), (Events{{0, "x"}, {100, "x"}, {0, "x"}, {100, "x"}, {42, "x"}}));
  App silent(test::testConfig("unused"));
  AppTestAccess::emitProgress(silent, 50, "nobody listens");  // no context: nothing, no crash
}

TEST_F(InstallRunTest, InstallModsAloneSendsNoClosingEvent) {
  const Entry a = serve("a.jar", "a.jar", "a");
  publish({a});
  EXPECT_TRUE(app->InstallMods().ok());
  EXPECT_EQ(context->progress(), (Events{{0, "Chargement du manifest..."},
                                         {0, "Vérification a.jar..."},
                                         {0, "Téléchargement a.jar..."},
                                         {100, "Installé: a.jar"}}));
}

// ---- The run's failures, in the order it can meet them.

TEST_F(InstallRunTest, ManifestUnreachableTouchesNothing) {
  App unreachable(test::testConfig(server.url("/no-manifest-here")));
  unreachable.startupHook()(context);
  EXPECT_EQ(unreachable.UpdateMods(), "Erreur: manifest HTTP status invalide: 404 Not Found");
  EXPECT_EQ(context->progress(),
            (Events{{0, "Chargement du manifest..."},
                    {0, "Erreur: manifest HTTP status invalide: 404 Not Found"}}));
  EXPECT_TRUE(test::listDir(appdata.path()).empty());
}

TEST_F(InstallRunTest, AppdataUnsetOrEmpty) {
  publish({});
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    SCOPED_TRACE(value ? "empty" : "unset");
    test::ScopedEnv appdataEnv("APPDATA", value ? std::optional<std::string>(value) : std::nullopt);
    test::ScopedEnv homeEnv("HOME", std::nullopt);  // Linux's own place for .minecraft otherwise
    auto recording = std::make_shared<test::RecordingContext>();
    App run(test::testConfig(server.url("/releases/manifest.json")));
    run.startupHook()(recording);
    EXPECT_EQ(run.UpdateMods(), "Erreur: variable APPDATA introuvable");
    EXPECT_EQ(recording->progress(), (Events{{0, "Chargement du manifest..."},
                                             {0, "Erreur: variable APPDATA introuvable"}}));
  }
}

TEST_F(InstallRunTest, ModsFolderCannotBeCreated) {
  publish({});
  const std::string blocker = appdata.file("plain-file");
  test::writeFile(blocker, "not a folder");
  test::ScopedEnv appdataEnv("APPDATA", blocker.c_str());
  const std::string status = app->UpdateMods();
  EXPECT_EQ(status.rfind("Erreur: impossible de créer le dossier mods: mkdir ", 0), 0u) << status;
  EXPECT_EQ(context->progress().back(), (std::pair<long long, std::string>{0, status}));
  EXPECT_EQ(context->progress().size(), 2u);
}

TEST_F(InstallRunTest, RefusedPathInTheSecondEntry) {
  const Entry a = serve("a.jar", "a.jar", "a");
  const Entry evil = serve("../evil.jar", "evil.jar", "evil");
  publish({a, evil});
  const std::string status = app->UpdateMods();
  EXPECT_EQ(status, "Erreur: chemin dangereux dans manifest: ../evil.jar");
  EXPECT_EQ(context->progress(), (Events{{0, "Chargement du manifest..."},
                                         {0, "Vérification a.jar..."},
                                         {0, "Téléchargement a.jar..."},
                                         {50, "Installé: a.jar"},
                                         {0, status}}));
  EXPECT_EQ(test::readFile(inMods("a.jar")), "a");
  EXPECT_FALSE(test::exists(appdata.path() + "/.minecraft/evil.jar"));
  EXPECT_EQ(server.hits("/files/evil.jar"), 0);

  const Entry abs = serve("C:/x.jar", "x.jar", "x");
  publish({abs});
  EXPECT_EQ(app->UpdateMods(), "Erreur: chemin interdit dans manifest: C:/x.jar");
}

TEST_F(InstallRunTest, FirstComparisonFailsOnAFolderAtTheDestination) {
  const Entry a = serve("a.jar", "a.jar", "a");
  const Entry b = serve("b.jar", "b.jar", "b");
  publish({a, b});
  std::filesystem::create_directories(inMods("a.jar"));
  const std::string status = app->UpdateMods();
  EXPECT_EQ(status.rfind("Erreur: impossible de calculer SHA256 pour ", 0), 0u) << status;
  EXPECT_NE(status.find("a.jar"), std::string::npos);
  EXPECT_EQ(context->progress(),
            (Events{{0, "Chargement du manifest..."}, {0, "Vérification a.jar..."}, {0, status}}));
  EXPECT_TRUE(test::isDirectory(inMods("a.jar")));
  EXPECT_FALSE(test::exists(inMods("b.jar")));
  EXPECT_EQ(server.hits("/files/a.jar") + server.hits("/files/b.jar"), 0);
}

TEST_F(InstallRunTest, ParentFolderCannotBeCreated) {
  makeMods();
  test::writeFile(inMods("sub"), "a file where a folder should be");
  const Entry a = serve("sub/a.jar", "a.jar", "a");
  publish({a});
  const std::string status = app->UpdateMods();
  EXPECT_EQ(status.rfind("Erreur: impossible de créer le dossier pour sub/a.jar: mkdir ", 0), 0u)
      << status;
  EXPECT_EQ(context->progress(), (Events{{0, "Chargement du manifest..."},
                                         {0, "Vérification sub/a.jar..."},
                                         {0, "Téléchargement sub/a.jar..."},
                                         {0, status}}));
  EXPECT_EQ(server.hits("/files/a.jar"), 0);
}

TEST_F(InstallRunTest, DownloadFailureLeavesEarlierEntriesAndTheFailingOneAsTheyWere) {
  makeMods();
  const Entry a = serve("a.jar", "a.jar", "a");
  const Entry b = serve("b.jar", "b.jar", "b");
  Entry c = serve("c.jar", "c.jar", "c, new");
  c.url = server.url("/files/gone.jar");
  const Entry d = serve("d.jar", "d.jar", "d");
  publish({a, b, c, d});
  test::writeFile(inMods("c.jar"), "c, old");
  const std::string status = app->UpdateMods();
  EXPECT_EQ(status, "Erreur: téléchargement HTTP status invalide: 404 Not Found");
  EXPECT_EQ(context->progress(), (Events{
                                     {0, "Chargement du manifest..."},
                                     {0, "Vérification a.jar..."},
                                     {0, "Téléchargement a.jar..."},
                                     {25, "Installé: a.jar"},
                                     {25, "Vérification b.jar..."},
                                     {25, "Téléchargement b.jar..."},
                                     {50, "Installé: b.jar"},
                                     {50, "Vérification c.jar..."},
                                     {50, "Téléchargement c.jar..."},
                                     {0, status},
                                 }));
  EXPECT_EQ(test::listDir(mods()), (std::vector<std::string>{"a.jar", "b.jar", "c.jar"}));
  EXPECT_EQ(test::readFile(inMods("c.jar")), "c, old");
  EXPECT_EQ(server.hits("/files/d.jar"), 0);

  // The next run goes on from the entry that failed.
  server.put("/files/gone.jar", "c, new");
  EXPECT_EQ(app->UpdateMods(), "Mise à jour terminée");
  EXPECT_EQ(server.hits("/files/a.jar"), 1);
  EXPECT_EQ(test::readFile(inMods("c.jar")), "c, new");
  EXPECT_EQ(test::readFile(inMods("d.jar")), "d");
}

// A FIFO planted at the temporary download file's name would take every byte and give none back,
// so a download written through it would install nothing that was checked. The download makes a
// file of its own instead: the FIFO goes, and the run installs what it verified. (This was the
// one way to make the check after the download fail; it now takes another program changing the
// file in between.)
TEST_F(InstallRunTest, AFifoAtTheTemporaryNameIsReplacedNotWrittenThrough) {
  makeMods();
  const Entry a = serve("x.jar", "x.jar", "real content");
  publish({a});
  if (!test::makeFifo(inMods("x.jar.download"))) GTEST_SKIP() << "no FIFOs on this system";
  const std::string status = app->UpdateMods();
  EXPECT_EQ(status, "Mise à jour terminée");
  EXPECT_EQ(context->progress(), (Events{{0, "Chargement du manifest..."},
                                         {0, "Vérification x.jar..."},
                                         {0, "Téléchargement x.jar..."},
                                         {100, "Installé: x.jar"},
                                         {100, status}}));
  EXPECT_EQ(test::readFile(inMods("x.jar")), "real content");
  EXPECT_FALSE(test::exists(inMods("x.jar.download")));
}

}  // namespace
}  // namespace tessaril
