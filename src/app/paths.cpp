#include "app/paths.hpp"

#include <cstddef>
#include <string>
#include <string_view>

#include "base/winpath.hpp"
#include "sys/environment.hpp"

namespace tessaril {

namespace {

bool isSep(char c) {
  return c == '\\' || c == '/';
}

// Whether a cleaned path, once put under a folder, names something strictly below that folder.
// The destination's cleaning reads every separator, those inside a drive or device name
// included, so "C:..\..\x" puts "C:.." and then two parent steps under the folder (one level
// above it), "\??\.." puts "??" and one parent step (the folder itself), and "\" puts nothing.
bool staysBelow(std::string_view cleaned) {
  bool named = false;
  std::size_t i = 0;
  while (i < cleaned.size()) {
    std::size_t end = i;
    while (end < cleaned.size() && !isSep(cleaned[end])) ++end;
    const std::string_view element = cleaned.substr(i, end - i);
    if (element == "..") return false;
    if (!element.empty() && element != ".") named = true;
    i = end + 1;
  }
  return named;
}

}  // namespace

Result<std::string> minecraftModsDir() {
  std::string value = sys::getEnv("APPDATA").value_or("");
  if (value.empty()) value = sys::minecraftParentWithoutAppData().value_or("");
  if (value.empty()) return Error("variable APPDATA introuvable");
  return winpath::join({value, ".minecraft", "mods"});
}

Result<std::string> safeRelativePath(std::string_view manifestPath) {
  std::string cleaned = winpath::clean(manifestPath);
  if (winpath::isAbs(cleaned)) return errorf("chemin interdit dans manifest: %s", manifestPath);
  // A test of the first two characters, not of the first element: "..foo.jar" is refused too.
  if (cleaned == "." || cleaned.starts_with("..") || !staysBelow(cleaned)) {
    return errorf("chemin dangereux dans manifest: %s", manifestPath);
  }
  return cleaned;
}

std::string destinationPath(std::string_view modsDir, std::string_view cleanedRelative) {
  return winpath::join({modsDir, cleanedRelative});
}

}  // namespace tessaril
