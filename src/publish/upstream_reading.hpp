// The helpers the two pack readers share (upstream_pack.cpp), for their own use.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "fs/file.hpp"
#include "publish/upstream_pack.hpp"

namespace tessaril::publish::reading {

// A pack's index is read whole; no real one comes near this.
inline constexpr unsigned long long kIndexLimit = 64ull * 1024 * 1024;

// The hash a format names "md5", "sha1", "sha256" or "sha512".
std::optional<crypto::HashKind> hashKind(std::string_view name);
// Why `hex` is no digest of this kind ("" when it is one); lower-cases it in place.
std::string hashProblem(crypto::HashKind kind, std::string& hex);
// Files the pack puts at `packPath` (relative to the game folder): a path that leaves the pack is
// refused, one outside mods/ is noted for the warning, one under mods/ is vetted by the
// program's name rules and joins the pack's files. True when it joined them.
bool placeInMods(Pack& pack, PackFile file, std::string_view packPath);
// A whole file of at most `limit` bytes.
Result<std::string> readDiskFile(const std::string& path, unsigned long long limit);
// The folder part of a path as the admin spelled it ("." for none).
inline std::string folderOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? "." : path.substr(0, slash);
}
// Sorts what a reader gathered.
void finish(Pack& pack);

}  // namespace tessaril::publish::reading
