// The release manifest: its records, the decoder of its JSON document, and its encoding for the
// page.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/reader.hpp"
#include "base/result.hpp"

namespace tessaril {

struct ManifestFile {
  std::string Path;    // "path": relative to the mods folder, as the manifest writes it
  std::string URL;     // "url"
  std::string SHA256;  // "sha256": expected digest, hexadecimal text

  friend bool operator==(const ManifestFile&, const ManifestFile&) = default;
};

// A file that an earlier release placed in the mods folder and this one no longer lists: removed
// when the file there holds exactly these bytes.
struct RetiredFile {
  std::string Path;    // "path": relative to the mods folder, as the manifest writes it
  std::string SHA256;  // "sha256": digest of the earlier release's bytes

  friend bool operator==(const RetiredFile&, const RetiredFile&) = default;
};

struct Manifest {
  std::string Version;              // "version"
  std::vector<ManifestFile> Files;  // "files", in manifest order
  // True when "files" was absent or null, so the page receives null rather than [].
  bool FilesNull = true;
  std::vector<RetiredFile> Retired = {};  // "retired", in manifest order; absent or null: none

  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// The size of the blocks in which the decoder reads the body.
inline constexpr std::size_t kManifestReadBlock = 32 * 1024;
// The most bytes of manifest a program reads, counted after gzip decoding.
inline constexpr std::size_t kMaxManifestBytes = std::size_t{32} << 20;
inline constexpr const char* kManifestTooLarge = "manifest de plus de 32 Mio";
// The most memory the decoded manifest may take (its records and their texts). Within 32 MiB a
// host could still send what decodes to far more: a list of nulls (a 5-byte element, a 96-byte
// entry) or bytes that are not UTF-8 (one byte, three of U+FFFD). A release of real entries just
// under 32 MiB (163,000 files) keeps about 48 MiB, so every such release fits.
inline constexpr std::size_t kManifestRoom = std::size_t{56} << 20;

// Decodes the first JSON value read from `body` into a fresh Manifest. Reads no further than the
// block that holds the end of that value. Errors are the decoder's own texts ("EOF",
// "unexpected EOF", "invalid character ...", type errors), the reader's error unchanged, or
// kManifestTooLarge when the decoded manifest would take more than kManifestRoom.
Result<Manifest> decodeManifest(Reader& body);

// A decoded manifest is complete when its version is set ("manifest sans version", tested
// first), every entry has a path, a URL and a digest ("manifest invalide: chaque fichier doit
// avoir path, url et sha256"), and then every retired entry a path and a digest ("manifest
// invalide: chaque fichier retiré doit avoir path et sha256").
Status validateManifest(const Manifest& manifest);

// {"version": ..., "files": [{"path":..., "url":..., "sha256":...}, ...] or null}, followed by
// "retired": [{"path":..., "sha256":...}, ...] when there are retired entries (so a manifest
// without any answers as it always did): always valid JSON, whatever bytes the texts hold.
// `Compact` is what the page receives; `File` is the publishing tool's manifest file: two-space
// indentation, one key per line, a final line break, and "files" always an array.
enum class ManifestLayout { Compact, File };
std::string manifestToJson(const Manifest& manifest,
                           ManifestLayout layout = ManifestLayout::Compact);

}  // namespace tessaril
