// tessaril-publish: writes the release manifest of a folder of mod files (signed on request), or
// checks a folder against a manifest before it is uploaded; makes signing keys and brands a copy
// of the program for a release host.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/default_timeouts.hpp"
#include "app/manifest.hpp"
#include "app/paths.hpp"
#include "app/verify_file.hpp"
#include "crypto/openssl_init.hpp"
#include "fs/file.hpp"
#include "publish/commands.hpp"
#include "publish/publish.hpp"
#include "publish/upstream.hpp"
#include "sys/console.hpp"
#include "sys/library_search.hpp"

namespace {

using namespace tessaril;

constexpr const char* kUsage =
    "usage:\n"
    "  tessaril-publish <dossier> --base-url <url> --version <version> [--output <fichier>]\n"
    "                   [--sign <clé secrète> [--valid-for <jours>]] [--previous <manifest>]...\n"
    "  tessaril-publish [<dossier>] --upstream <pack> --version <version> [--base-url <url>]\n"
    "                   [--overrides-out <dossier>] [--cache <dossier>] [--output <fichier>]\n"
    "                   [--sign <clé secrète> [--valid-for <jours>]] [--previous <manifest>]...\n"
    "  tessaril-publish --check <manifest> <dossier> [--public-key <fichier|base64>]\n"
    "  tessaril-publish keygen [--public-key <fichier>] [--secret-key <fichier>]\n"
    "                   [--unencrypted] [--force]\n"
    "  tessaril-publish brand <programme> --host <hôte[:port]> --output <fichier>\n"
    "                   [--public-key <fichier|base64>] [--manifest-timeout <s>]\n"
    "                   [--file-timeout <s>] [--force]\n"
    "                   [--max-age <jours>]\n"
    "  tessaril-publish show <programme>\n"
    "  tessaril-publish sign <manifest> --sign <clé secrète> [--valid-for <jours>]\n"
    "  tessaril-publish check-host <https://hôte[:port]> [--public-key <fichier|base64>]\n"
    "                   [--max-age <jours>] [--extra-root <PEM>]\n"
    "  tessaril-publish check-host --program <programme> [--extra-root <PEM>]\n"
    "\n"
    "La première forme écrit le manifest de la release: chaque fichier du dossier, son URL\n"
    "(l'URL de base suivie de son chemin) et son SHA-256. Sans --output, le manifest est écrit\n"
    "sur la sortie standard. Avec --sign, sa signature minisign est écrite à côté\n"
    "(<manifest>.minisig). Chaque --previous (le manifest d'une release précédente) fait retirer\n"
    "chez les joueurs les fichiers qu'il listait ou retirait et que cette release ne liste plus,\n"
    "quand ils ont encore exactement ce contenu. --check vérifie que le dossier contient chaque\n"
    "fichier listé avec le bon SHA-256, les chemins des fichiers retirés et, avec --public-key,\n"
    "la signature du manifest.\n"
    "--upstream publie aussi les mods d'un pack Modrinth (.mrpack, modrinth.index.json) ou\n"
    "packwiz (pack.toml) avec les URL du pack: chacun est téléchargé une fois et vérifié\n"
    "contre le hash du pack. Les fichiers que le pack porte lui-même vont sous --base-url,\n"
    "copiés dans --overrides-out; --cache garde ce qui a été téléchargé.\n"
    "keygen crée une paire de clés minisign (tessaril.pub, tessaril.key), la clé secrète\n"
    "chiffrée par un mot de passe sauf --unencrypted. brand écrit une copie du programme\n"
    "(tessaril.exe ou le programme Linux) pour un hôte de publication, avec la clé publique qui\n"
    "doit signer ses manifests, l'âge maximal de leur signature et ses délais (défauts: @m s\n"
    "et @f s). show affiche les réglages d'un programme. sign signe de nouveau un manifest\n"
    "(nouvelle date; --valid-for: valable tant de jours). check-host télécharge le manifest et\n"
    "chaque fichier de l'hôte comme un programme le ferait, et dit ce qu'un joueur verrait.\n";

int usage(const std::string& problem) {
  if (!problem.empty()) std::cerr << "tessaril-publish: " << problem << "\n\n";
  // The default time-outs written in from their home.
  std::string text = kUsage;
  for (auto [mark, seconds] : {std::pair{"@m", kDefaultManifestTimeoutSeconds},
                               std::pair{"@f", kDefaultFileTimeoutSeconds}}) {
    text.replace(text.find(mark), 2, std::to_string(seconds));
  }
  std::cerr << text;
  return 2;
}

bool isHttpUrl(std::string_view url) {
  for (std::string_view scheme : {"https://", "http://"}) {
    if (url.size() > scheme.size() && url.substr(0, scheme.size()) == scheme) return true;
  }
  return false;
}

// Shows progress on a terminal only, at most every whole per cent.
publish::Progress terminalProgress() {
  if (!sys::stderrIsTerminal()) return {};
  return [last = -1](unsigned long long done, unsigned long long total) mutable {
    int pct = total ? static_cast<int>(done * 100 / total) : 100;
    if (pct == last) return;
    last = pct;
    std::fprintf(stderr, "\rCalcul des SHA-256: %3d %%", pct);
    if (done == total) std::fputc('\n', stderr);
    std::fflush(stderr);
  };
}

// Shows the files fetched from a pack's hosts on a terminal only.
std::function<void(std::size_t, std::size_t)> fetchProgress() {
  if (!sys::stderrIsTerminal()) return {};
  return [](std::size_t done, std::size_t total) {
    std::fprintf(stderr, "\rTéléchargement des fichiers du pack: %zu/%zu", done, total);
    if (done == total) std::fputc('\n', stderr);
    std::fflush(stderr);
  };
}

// Names every refused file and its reason; the exit status.
int refuse(const std::vector<publish::Refusal>& refusals, const char* what) {
  for (const publish::Refusal& r : refusals) {
    std::cerr << "refusé: " << r.relative << ": " << r.reason << "\n";
  }
  std::cerr << "tessaril-publish: " << refusals.size() << " " << what << ", aucun manifest écrit\n";
  return 1;
}

int publishFolder(const std::string& folder, const std::string& baseUrl, const std::string& version,
                  const std::string& output, const std::string& secretKeyPath,
                  const std::string& upstreamPack, publish::UpstreamOptions upstreamOptions,
                  std::uint32_t validForDays, const std::vector<std::string>& previousPaths) {
  // The previous releases before the password is asked for: a wrong file costs no typing.
  std::vector<Manifest> previous;
  for (const std::string& path : previousPaths) {
    Result<Manifest> read = publish::readPreviousManifest(path);
    if (!read) {
      std::cerr << "tessaril-publish: --previous " << path << ": " << read.error().text() << "\n";
      return 1;
    }
    previous.push_back(std::move(*read));
  }
  // The key (and its password) before any work, so a wrong one writes nothing.
  std::optional<crypto::minisign::SecretKey> key;
  if (!secretKeyPath.empty()) {
    Result<crypto::minisign::SecretKey> loaded = publish::loadSecretKey(secretKeyPath);
    if (!loaded) {
      std::cerr << "tessaril-publish: " << loaded.error().text() << "\n";
      return 1;
    }
    key = std::move(*loaded);
  }
  Result<publish::Scan> scan = folder.empty() ? publish::Scan{} : publish::scanFolder(folder);
  if (!scan) {
    std::cerr << "tessaril-publish: " << scan.error().text() << "\n";
    return 1;
  }
  if (!scan->refusals.empty()) return refuse(scan->refusals, "fichier(s) refusé(s)");
  std::optional<publish::Upstream> upstream;
  if (!upstreamPack.empty()) {
    upstreamOptions.baseUrl = baseUrl;
    Result<publish::Upstream> gathered =
        publish::gatherUpstream(upstreamPack, upstreamOptions, scan->files, fetchProgress());
    if (!gathered) {
      std::cerr << "tessaril-publish: " << gathered.error().text() << "\n";
      return 1;
    }
    if (!gathered->refusals.empty()) {
      return refuse(gathered->refusals, "fichier(s) du pack refusé(s)");
    }
    upstream = std::move(*gathered);
  }
  Result<std::vector<std::string>> digests = publish::hashFiles(scan->files, 0, terminalProgress());
  if (!digests) {
    std::cerr << "tessaril-publish: " << digests.error().text() << "\n";
    return 1;
  }
  Manifest manifest;
  manifest.Version = version;
  manifest.FilesNull = false;
  for (std::size_t i = 0; i < scan->files.size(); ++i) {
    const std::string& rel = scan->files[i].relative;
    manifest.Files.push_back({rel, publish::fileUrl(baseUrl, rel), (*digests)[i]});
  }
  if (upstream) {
    manifest.Files.insert(manifest.Files.end(), upstream->files.begin(), upstream->files.end());
    std::sort(manifest.Files.begin(), manifest.Files.end(),
              [](const ManifestFile& a, const ManifestFile& b) { return a.Path < b.Path; });
    if (std::string warning = publish::outsideWarning(*upstream); !warning.empty()) {
      std::cerr << warning << "\n";
    }
    std::cerr << "Pack: " << upstream->fetched << " fichier(s) téléchargé(s), " << upstream->cached
              << " pris dans le cache, " << upstream->carried << " porté(s) par le pack\n";
    if (upstream->carried) {
      if (Status copied = publish::writeCarried(*upstream, upstreamOptions); !copied) {
        std::cerr << "tessaril-publish: impossible de copier les fichiers du pack: "
                  << copied.error().text() << "\n";
        return 1;
      }
    }
  }
  manifest.Retired = publish::retiredEntries(manifest.Files, previous);
  const std::string text = publish::renderManifest(manifest);
  if (output.empty()) {
    std::cout << text << std::flush;
    return std::cout ? 0 : 1;
  }
  std::string signature;
  if (key) {
    const std::size_t slash = output.find_last_of("/\\");
    Result<std::string> signedText = publish::signManifest(
        *key, text, slash == std::string::npos ? output : output.substr(slash + 1), version,
        validForDays);
    if (!signedText) {
      std::cerr << "tessaril-publish: signature impossible: " << signedText.error().text() << "\n";
      return 1;
    }
    signature = std::move(*signedText);
  }
  if (Status written = publish::writeNewFile(output, text, 0666, true); !written) {
    std::cerr << "tessaril-publish: impossible d'écrire le manifest: " << written.error().text()
              << "\n";
    return 1;
  }
  std::cerr << "Manifest écrit: " << output << " (version " << version << ", "
            << manifest.Files.size() << " fichier(s)";
  if (!manifest.Retired.empty()) std::cerr << ", " << manifest.Retired.size() << " retiré(s)";
  std::cerr << ")\n";
  return publish::finishSignature(output, signature);
}

int checkFolder(const std::string& manifestPath, const std::string& folder,
                const std::string& publicKey) {
  Result<Manifest> manifest = publish::readManifestFile(manifestPath);
  if (!manifest) {
    std::cerr << "tessaril-publish: " << manifest.error().text() << "\n";
    return 2;
  }
  int bad = 0;
  for (const ManifestFile& entry : manifest->Files) {
    Result<std::string> rel = safeRelativePath(entry.Path);
    if (!rel) {
      std::cout << "refusé     " << entry.Path << ": " << rel.error().text() << "\n";
      ++bad;
      continue;
    }
    std::string onDisk = folder + "/" + *rel;
    Result<bool> same = verifyFile(onDisk, entry.SHA256);
    if (!same) {
      std::cout << "illisible  " << entry.Path << ": " << same.error().text() << "\n";
      ++bad;
    } else if (*same) {
      std::cout << "ok         " << entry.Path << "\n";
    } else {
      // verifyFile answers false both for a missing file and for other content.
      Result<fs::File> probe = fs::File::openRead(onDisk);
      std::cout << (probe ? "différent  " : "manquant   ") << entry.Path << "\n";
      ++bad;
    }
  }
  // Retired files are not in the release folder: only their paths can be judged here.
  for (const publish::Refusal& r : publish::retiredProblems(*manifest)) {
    std::cout << "refusé     retiré " << r.relative << ": " << r.reason << "\n";
    ++bad;
  }
  bad += publish::checkSignatureLine(manifestPath, publicKey);
  std::cout << manifest->Files.size() << " fichier(s) listé(s), ";
  if (!manifest->Retired.empty()) std::cout << manifest->Retired.size() << " retiré(s), ";
  std::cout << bad << (bad ? " problème(s)\n" : " problème\n");
  return bad ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything can load a library: system libraries from the system folder only.
  sys::restrictLibrarySearch();
  // OpenSSL without its configuration file, whichever of its functions comes first.
  crypto::initOpenSsl();
  sys::useUtf8Console();
  const std::vector<std::string> args = sys::commandLineArguments(argc, argv);
  if (args.empty() || args[0] == "--help" || args[0] == "-h") return usage("");
  if (args[0] == "brand") return publish::brandCommand({args.begin() + 1, args.end()});
  if (args[0] == "show") return publish::showCommand({args.begin() + 1, args.end()});
  if (args[0] == "keygen") return publish::keygenCommand({args.begin() + 1, args.end()});
  if (args[0] == "sign") return publish::signCommand({args.begin() + 1, args.end()});
  if (args[0] == "check-host") return publish::checkHostCommand({args.begin() + 1, args.end()});
  if (args[0] == "--check") {
    std::string publicKey;
    std::vector<std::string> rest(args.begin() + 1, args.end());
    for (std::size_t i = 0; i + 1 < rest.size(); ++i) {
      if (rest[i] == "--public-key") {
        publicKey = rest[i + 1];
        rest.erase(rest.begin() + i, rest.begin() + i + 2);
        break;
      }
    }
    if (rest.size() != 2) return usage("--check attend un manifest et un dossier");
    return checkFolder(rest[0], rest[1], publicKey);
  }
  std::string folder, baseUrl, version, output, secretKey, upstreamPack, validFor;
  publish::UpstreamOptions upstreamOptions;
  std::vector<std::string> previous;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) return false;
      into = args[++i];
      return true;
    };
    if (a == "--base-url") {
      if (!value(baseUrl)) return usage("--base-url attend une URL");
    } else if (a == "--version") {
      if (!value(version)) return usage("--version attend un nom de version");
    } else if (a == "--output") {
      if (!value(output)) return usage("--output attend un fichier");
    } else if (a == "--sign") {
      if (!value(secretKey)) return usage("--sign attend une clé secrète");
    } else if (a == "--upstream") {
      if (!value(upstreamPack)) return usage("--upstream attend un pack");
    } else if (a == "--cache") {
      if (!value(upstreamOptions.cacheDir)) return usage("--cache attend un dossier");
    } else if (a == "--overrides-out") {
      if (!value(upstreamOptions.overridesOut)) return usage("--overrides-out attend un dossier");
    } else if (a == "--valid-for") {
      if (!value(validFor)) return usage("--valid-for attend un nombre de jours");
    } else if (a == "--previous") {
      if (!value(previous.emplace_back())) return usage("--previous attend un manifest");
    } else if (a.starts_with("--")) {
      return usage("option inconnue: " + a);
    } else if (folder.empty()) {
      folder = a;
    } else {
      return usage("un seul dossier à la fois");
    }
  }
  if (folder.empty() && upstreamPack.empty()) return usage("il manque le dossier");
  // Without a folder, only the files a pack carries need the base URL; they are refused by name
  // when it is missing.
  if ((!folder.empty() || !baseUrl.empty()) && !isHttpUrl(baseUrl)) {
    return usage("--base-url doit être une URL http:// ou https://");
  }
  if (upstreamPack.empty() &&
      !(upstreamOptions.cacheDir.empty() && upstreamOptions.overridesOut.empty())) {
    return usage("--cache et --overrides-out vont avec --upstream");
  }
  if (version.empty()) return usage("--version ne peut pas être vide");
  if (!secretKey.empty() && output.empty()) return usage("--sign demande --output");
  std::uint32_t validForDays = 0;
  if (!validFor.empty()) {
    if (secretKey.empty()) return usage("--valid-for demande --sign");
    Result<std::uint32_t> days = publish::parseDays("--valid-for", validFor);
    if (!days) {
      std::cerr << "tessaril-publish: " << days.error().text() << "\n";
      return 1;
    }
    validForDays = *days;
  }
  // A version the signature's comment cannot hold is refused before any work.
  if (!secretKey.empty()) {
    const std::string name = output.substr(output.find_last_of("/\\") + 1);
    if (Result<std::string> c = publish::manifestComment(name, version, 0, 0); !c) {
      std::cerr << "tessaril-publish: " << c.error().text() << "\n";
      return 1;
    }
  }
  return publishFolder(folder, baseUrl, version, output, secretKey, upstreamPack,
                       std::move(upstreamOptions), validForDays, previous);
}
