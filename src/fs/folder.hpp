// Walking folders through the file layer: the names a folder holds and what each stands for, and
// where a path leads once every link on it is followed. Names and paths are UTF-8 on every
// platform. Errors keep the layer's forms: "open <path>: <reason>", "read <path>: <reason>".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tessaril::fs {

// What a name stands for. Link: a symbolic link (on Windows, to a file or a folder); Junction: a
// Windows mount point, which leads into another folder the way a folder link does. Reparse points
// of other kinds (a cloud placeholder, a deduplicated file) are the file or folder they hold.
enum class Kind { File, Folder, Link, Junction, Other };

struct FolderEntry {
  std::string name;
  Kind kind;  // of the name itself: a link is not followed
};

// The entries of the folder, without "." and "..", in no particular order.
Result<std::vector<FolderEntry>> listFolder(std::string_view path);

struct Resolved {
  std::string path;        // absolute, every link on the way followed, in the system's own spelling
  Kind kind;               // File, Folder or Other
  std::uint64_t size = 0;  // of a file
};

// Where `path` leads. A dangling link or a loop of links fails like a missing file.
Result<Resolved> resolve(std::string_view path);

// What the last name of `path` itself stands for, a link there not followed (the folders on the
// way are). A missing name fails like a missing file.
Result<Kind> nameKind(std::string_view path);

}  // namespace tessaril::fs
