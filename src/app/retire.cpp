#include "app/retire.hpp"

#include <unordered_set>
#include <vector>

#include "app/paths.hpp"
#include "app/verify_file.hpp"
#include "base/case_fold.hpp"
#include "base/error.hpp"
#include "fs/file.hpp"
#include "fs/folder.hpp"

namespace tessaril {
namespace {

// Looked at before it is read: a FIFO or a device would read as anything (or as nothing, for
// ever), and only a file can hold an earlier release's bytes. A link is the player's own doing
// (no release places one), so it is left alone whatever it leads to.
bool holdsExactly(const std::string& path, const std::string& sha256) {
  Result<fs::Kind> kind = fs::nameKind(path);
  if (!kind || *kind != fs::Kind::File) return false;
  Result<bool> same = verifyFile(path, sha256);
  return same && *same;
}

}  // namespace

std::string sameFileKey(std::string_view cleanedRelative) {
  // Any folder will do: the joining rule then settles a rooted or prefixed relative path.
  return simpleCaseFold(destinationPath("m", cleanedRelative));
}

Status retireFiles(const Manifest& manifest, std::string_view modsDir,
                   const std::function<void(const std::string& path)>& onRetired) {
  if (manifest.Retired.empty()) return {};
  std::vector<std::string> relatives;
  relatives.reserve(manifest.Retired.size());
  for (const RetiredFile& retired : manifest.Retired) {
    Result<std::string> relative = safeRelativePath(retired.Path);
    if (!relative) return std::move(relative).error();
    relatives.push_back(std::move(*relative));
  }

  // The listed entry wins: its file is what the release wants there, whatever the digests say.
  std::unordered_set<std::string> listed;
  listed.reserve(manifest.Files.size());
  for (const ManifestFile& file : manifest.Files) {
    // Each listed path passed this vetting when the run put its file in place.
    if (Result<std::string> relative = safeRelativePath(file.Path)) {
      listed.insert(sameFileKey(*relative));
    }
  }

  for (std::size_t i = 0; i < relatives.size(); ++i) {
    const RetiredFile& retired = manifest.Retired[i];
    if (listed.contains(sameFileKey(relatives[i]))) continue;
    const std::string destination = destinationPath(modsDir, relatives[i]);
    if (!holdsExactly(destination, retired.SHA256)) continue;
    if (Status removed = fs::remove(destination); !removed) {
      return errorf("impossible de retirer %s: %w", retired.Path, removed.error());
    }
    onRetired(retired.Path);
  }
  return {};
}

}  // namespace tessaril
