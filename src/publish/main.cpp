// tessaril-publish: writes the release manifest of a folder of mod files (signed on request), or
// checks a folder against a manifest before it is uploaded; makes signing keys and brands a copy
// of the program for a release host.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/manifest.hpp"
#include "app/paths.hpp"
#include "app/verify_file.hpp"
#include "crypto/openssl_init.hpp"
#include "fs/file.hpp"
#include "publish/commands.hpp"
#include "publish/publish.hpp"
#include "sys/console.hpp"
#include "sys/library_search.hpp"

namespace {

using namespace tessaril;

constexpr const char* kUsage =
    "usage:\n"
    "  tessaril-publish <dossier> --base-url <url> --version <version> [--output <fichier>]\n"
    "                   [--sign <clé secrète>] [--previous <manifest>]...\n"
    "  tessaril-publish --check <manifest> <dossier> [--public-key <fichier|base64>]\n"
    "  tessaril-publish keygen [--public-key <fichier>] [--secret-key <fichier>]\n"
    "                   [--unencrypted] [--force]\n"
    "  tessaril-publish brand <programme> --host <hôte[:port]> --output <fichier>\n"
    "                   [--public-key <fichier|base64>] [--manifest-timeout <s>]\n"
    "                   [--file-timeout <s>] [--force]\n"
    "  tessaril-publish show <programme>\n"
    "\n"
    "La première forme écrit le manifest de la release: chaque fichier du dossier, son URL\n"
    "(l'URL de base suivie de son chemin) et son SHA-256. Sans --output, le manifest est écrit\n"
    "sur la sortie standard. Avec --sign, sa signature minisign est écrite à côté\n"
    "(<manifest>.minisig). Chaque --previous (le manifest d'une release précédente) fait retirer\n"
    "chez les joueurs les fichiers qu'il listait ou retirait et que cette release ne liste plus,\n"
    "quand ils ont encore exactement ce contenu. --check vérifie que le dossier contient chaque\n"
    "fichier listé avec le bon SHA-256, les chemins des fichiers retirés et, avec --public-key,\n"
    "la signature du manifest.\n"
    "keygen crée une paire de clés minisign (tessaril.pub, tessaril.key), la clé secrète\n"
    "chiffrée par un mot de passe sauf --unencrypted. brand écrit une copie du programme\n"
    "(tessaril.exe ou le programme Linux) pour un hôte de publication, avec la clé publique qui\n"
    "doit signer ses manifests et ses délais (défauts: 30 s et 120 s). show affiche les\n"
    "réglages d'un programme.\n";

int usage(const std::string& problem) {
  if (!problem.empty()) std::cerr << "tessaril-publish: " << problem << "\n\n";
  std::cerr << kUsage;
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

int publishFolder(const std::string& folder, const std::string& baseUrl, const std::string& version,
                  const std::string& output, const std::string& secretKeyPath,
                  const std::vector<std::string>& previousPaths) {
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
  Result<publish::Scan> scan = publish::scanFolder(folder);
  if (!scan) {
    std::cerr << "tessaril-publish: " << scan.error().text() << "\n";
    return 1;
  }
  if (!scan->refusals.empty()) {
    for (const publish::Refusal& r : scan->refusals) {
      std::cerr << "refusé: " << r.relative << ": " << r.reason << "\n";
    }
    std::cerr << "tessaril-publish: " << scan->refusals.size()
              << " fichier(s) refusé(s), aucun manifest écrit\n";
    return 1;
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
        *key, text, slash == std::string::npos ? output : output.substr(slash + 1), version);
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
  std::string folder, baseUrl, version, output, secretKey;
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
  if (folder.empty()) return usage("il manque le dossier");
  if (!isHttpUrl(baseUrl)) return usage("--base-url doit être une URL http:// ou https://");
  if (version.empty()) return usage("--version ne peut pas être vide");
  if (!secretKey.empty() && output.empty()) return usage("--sign demande --output");
  return publishFolder(folder, baseUrl, version, output, secretKey, previous);
}
