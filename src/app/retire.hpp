// Retiring the files of earlier releases: a manifest's "retired" entries name files that an
// earlier release placed in the mods folder and this one no longer lists. Each is removed only
// while the mods folder holds exactly the bytes its digest names, so a player's own file, or a
// version the release does not know, is never touched.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/manifest.hpp"
#include "base/result.hpp"

namespace tessaril {

// The text under which two vetted manifest paths name the same file in the mods folder, as
// Windows tells names apart: the destination's cleaned form under simple case folding. Equal keys,
// same file.
std::string sameFileKey(std::string_view cleanedRelative);

// Run once every listed entry is in line. Every retired path is vetted first, in manifest order
// (the first refusal is the error, and nothing is removed); then each retired entry that names
// no listed entry's file, and whose file is a readable regular file with exactly its digest's
// bytes, is removed and `onRetired` told its path as the manifest writes it. Anything else at a
// retired path (nothing, a folder, a file that cannot be read, other bytes) is left alone without
// an error. A removal that fails is the error: "impossible de retirer %s: %w".
Status retireFiles(const Manifest& manifest, std::string_view modsDir,
                   const std::function<void(const std::string& path)>& onRetired);

}  // namespace tessaril
