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

// A relative path as Windows compares names (ASCII letters without regard to case), as the
// folder scan compares its files.
std::string foldedName(std::string_view relative);

// The base URL followed by the relative path, each element percent-encoded for a URL path.
std::string fileUrl(const std::string& baseUrl, const std::string& relative);

// Progress callback: bytes hashed so far, total bytes.
using Progress = std::function<void(unsigned long long done, unsigned long long total)>;

// The lower-case hexadecimal SHA-256 of every file, in the order given, computed on `threads`
// threads (0: one per core).
Result<std::vector<std::string>> hashFiles(const std::vector<SourceFile>& files,
                                           unsigned threads = 0, const Progress& progress = {});

// The manifest as written to disk: two-space indentation, keys in a fixed order, one file per
// block, a final line break; the same input always gives the same bytes. "retired" follows
// "files" when there are retired entries, and is left out otherwise.
std::string renderManifest(const Manifest& manifest);

// A manifest file read as the program reads one, with its decoder and its checks, so it accepts
// what players accept. Errors: the file's own ("open <path>: ..."), "manifest JSON invalide: %w",
// or the program's check ("manifest sans version", ...).
Result<Manifest> readManifestFile(const std::string& path);

// A previous release's manifest, for --previous: read as readManifestFile does, and each of its
// paths vetted as the program vets them, since a retired path the program refuses would end every
// player's run. A refused path is the error (the program's own text).
Result<Manifest> readPreviousManifest(const std::string& path);

// The retired list of a release that lists `files` (vetted paths): every (path, digest) of the
// previous releases' files and retired entries (read by readPreviousManifest) whose path names
// none of `files` as the program compares them (the cleaned paths without regard to letter case),
// each pair once, sorted by the path's bytes, then by digest.
std::vector<RetiredFile> retiredEntries(const std::vector<ManifestFile>& files,
                                        const std::vector<Manifest>& previous);

// What --check finds wrong with a manifest's retired entries, one text per entry: a path that the
// program would refuse, or one that a listed entry names (players would keep it all the same).
std::vector<Refusal> retiredProblems(const Manifest& manifest);

// Writes a file through a new temporary file beside it and a rename, so an interrupted run never
// leaves half a file. Refuses an existing `path` unless `replace`. `mode` less the umask is the
// file's on Linux (0666 for a text, 0777 for a program, as other tools make them; 0600 for a
// secret); on Windows 0600 makes it the current user's alone (fs::File::createNew).
Status writeNewFile(const std::string& path, std::string_view bytes, unsigned mode, bool replace);

}  // namespace tessaril::publish
