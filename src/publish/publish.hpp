// The release publishing tool's work: walk a folder, vet every name as the program and Windows
// would, hash the files on every core, and write or check a release manifest.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/manifest.hpp"
#include "base/result.hpp"

namespace tessaril::publish {

// One file found in the folder: its path relative to the folder with "/" separators, and where
// it lies on disk.
struct SourceFile {
  std::string relative;
  std::string diskPath;
  unsigned long long size = 0;
};

// A file the tool refuses, and why (French, for the admin).
struct Refusal {
  std::string relative;
  std::string reason;
};

struct Scan {
  std::vector<SourceFile> files;  // sorted by relative path, byte order
  std::vector<Refusal> refusals;
};

// Walks `root`, skipping the program's own temporary download files (".download"). Symbolic
// links are followed while they stay inside `root`; one that leaves it is refused.
Result<Scan> scanFolder(const std::string& root);

// Why Windows or the program could not hold this relative path, or "" when it can.
std::string nameProblem(const std::string& relative);

// The base URL followed by the relative path, each element percent-encoded for a URL path.
std::string fileUrl(const std::string& baseUrl, const std::string& relative);

// Progress callback: bytes hashed so far, total bytes.
using Progress = std::function<void(unsigned long long done, unsigned long long total)>;

// The lower-case hexadecimal SHA-256 of every file, in the order given, computed on `threads`
// threads (0: one per core).
Result<std::vector<std::string>> hashFiles(const std::vector<SourceFile>& files,
                                           unsigned threads = 0, const Progress& progress = {});

// The manifest as written to disk: two-space indentation, keys in a fixed order, one file per
// block, a final line break; the same input always gives the same bytes.
std::string renderManifest(const Manifest& manifest);

// Writes a file through a new temporary file beside it and a rename, so an interrupted run never
// leaves half a file. Refuses an existing `path` unless `replace`. `mode` less the umask is the
// file's on Linux (0666 for a text, 0777 for a program, as other tools make them; 0600 for a
// secret); on Windows 0600 makes it the current user's alone (fs::File::createNew).
Status writeNewFile(const std::string& path, std::string_view bytes, unsigned mode, bool replace);

}  // namespace tessaril::publish
