// Where the files of a release go: the mods folder and the vetting of the paths a manifest lists.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tessaril {

// "<APPDATA>\.minecraft\mods". When APPDATA is unset or empty, the platform may name another
// folder for ".minecraft" (Linux: the home folder); otherwise "variable APPDATA introuvable".
Result<std::string> minecraftModsDir();

// The cleaned relative form of a manifest path, or "chemin interdit dans manifest: %s" (absolute)
// or "chemin dangereux dans manifest: %s" ("." or beginning with ".."), quoting the path as passed.
Result<std::string> safeRelativePath(std::string_view manifestPath);

// The destination of an entry: the mods folder joined with the entry's cleaned relative path.
std::string destinationPath(std::string_view modsDir, std::string_view cleanedRelative);

}  // namespace tessaril
