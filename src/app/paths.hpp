// Where the files of a release go: the mods folder and the vetting of the paths a manifest lists.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tessaril {

// "<APPDATA>\.minecraft\mods", or "variable APPDATA introuvable" when APPDATA is unset or empty.
Result<std::string> minecraftModsDir();

// The cleaned relative form of a manifest path, or "chemin interdit dans manifest: %s" (absolute)
// or "chemin dangereux dans manifest: %s" ("." or beginning with ".."), quoting the path as passed.
Result<std::string> safeRelativePath(std::string_view manifestPath);

// The destination of an entry: the mods folder joined with the entry's cleaned relative path.
std::string destinationPath(std::string_view modsDir, std::string_view cleanedRelative);

}  // namespace tessaril
