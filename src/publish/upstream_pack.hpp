// What the tool takes from a Modrinth pack (.mrpack, or its modrinth.index.json alone) or a
// packwiz pack (pack.toml, index.toml and one .pw.toml per mod): the client-side files it puts in
// the mods folder, each with the URLs and the hash the pack gives it, or the bytes the pack
// carries itself. Reading a pack fetches nothing and writes nothing.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "crypto/hash.hpp"
#include "publish/publish.hpp"
#include "publish/upstream_zip.hpp"

namespace tessaril::publish {

struct PackHash {
  crypto::HashKind kind;
  std::string hex;  // lower case
};

struct PackFile {
  std::string path;  // inside the mods folder, "/" separators: the part after "mods/"
  std::string name;  // where the pack names it, for messages ("mods/a.jar", "mods/a.pw.toml")
  std::vector<std::string> urls;           // in the pack's order; none for a carried file
  std::optional<PackHash> hash;            // the pack's own; a .mrpack's overrides have none
  std::optional<unsigned long long> size;  // the size the pack announces
  // A file the pack carries: an entry of the .mrpack, or a file on disk beside the index.
  std::optional<std::size_t> zipEntry;
  std::string diskPath;

  bool carried() const { return zipEntry.has_value() || !diskPath.empty(); }
};

struct Pack {
  std::string label;                 // the pack's file name, for messages
  std::vector<PackFile> files;       // sorted by path
  std::vector<std::string> outside;  // the pack's client files outside mods/, as it names them
  std::vector<Refusal> refusals;
  std::shared_ptr<const ZipArchive> zip;  // a .mrpack's archive
};

// Reads `path`: a ".mrpack", a "modrinth.index.json" or a packwiz "pack.toml". An error is a pack
// that cannot be read at all; files the tool cannot take are refusals.
Result<Pack> readPack(const std::string& path);

// The readers, for the tests' own packs: the index's text and where it was found.
Result<Pack> readModrinthPack(const std::string& path);
Result<Pack> readPackwizPack(const std::string& packToml);

// Why a path that a pack names would leave the folder it is unpacked in ("../", an absolute path,
// a drive or share), or "" when it stays inside.
std::string leavesPack(std::string_view path);

}  // namespace tessaril::publish
