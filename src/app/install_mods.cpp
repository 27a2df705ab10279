// The install run: brings the mods folder in line with the manifest, one entry at a time, then
// retires the files of earlier releases, and reports progress to the page.
#include "app/install_mods.hpp"

#include <string>

#include "app/app.hpp"
#include "app/paths.hpp"
#include "app/retire.hpp"
#include "base/error.hpp"
#include "base/winpath.hpp"
#include "fs/file.hpp"

namespace tessaril {

std::int64_t progressShare(std::size_t k, std::size_t n) {
  if (n == 0) return 0;
  // Division first, then the multiplication: the order decides values such as 29 of 50.
  const double quotient = static_cast<double>(k) / static_cast<double>(n);
  const double percent = quotient * 100.0;
  return static_cast<std::int64_t>(percent);
}

Status App::InstallMods() {
  emitProgress(0, "Chargement du manifest...");

  auto manifest = LoadManifest();
  if (!manifest) return std::move(manifest).error();

  auto modsDir = minecraftModsDir();
  if (!modsDir) return std::move(modsDir).error();
  if (auto made = fs::mkdirAll(*modsDir, 0755); !made) {
    return errorf("impossible de créer le dossier mods: %w", made.error());
  }

  const std::size_t n = manifest->Files.size();
  if (n == 0) emitProgress(100, "Aucun fichier à mettre à jour");

  for (std::size_t k = 0; k < n; ++k) {
    const ManifestFile& entry = manifest->Files[k];
    // Messages name the path as the manifest writes it, not its cleaned form.
    const std::string& shown = entry.Path;

    auto relative = safeRelativePath(entry.Path);
    if (!relative) return std::move(relative).error();
    const std::string destination = destinationPath(*modsDir, *relative);

    emitProgress(progressShare(k, n), "Vérification " + shown + "...");
    auto upToDate = VerifyFile(destination, entry.SHA256);
    if (!upToDate) return std::move(upToDate).error();
    if (*upToDate) {
      emitProgress(progressShare(k + 1, n), "Déjà à jour: " + shown);
      continue;
    }

    emitProgress(progressShare(k, n), "Téléchargement " + shown + "...");
    if (auto made = fs::mkdirAll(winpath::dir(destination), 0755); !made) {
      return errorf("impossible de créer le dossier pour %s: %w", shown, made.error());
    }
    if (auto downloaded = DownloadFile(entry.URL, destination, entry.SHA256); !downloaded) {
      return std::move(downloaded).error();
    }
    auto installed = VerifyFile(destination, entry.SHA256);
    if (!installed) return std::move(installed).error();
    if (!*installed) return errorf("SHA256 invalide après téléchargement: %s", shown);
    emitProgress(progressShare(k + 1, n), "Installé: " + shown);
  }

  // Only once every listed file is in line: a run that failed before retires nothing.
  return retireFiles(*manifest, *modsDir,
                     [&](const std::string& path) { emitProgress(100, "Retiré: " + path); });
}

}  // namespace tessaril
