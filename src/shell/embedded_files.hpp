// Files compiled into the executable: the page, the bridge scripts, the icons. The build generates
// the tables (cmake/TessarilEmbed.cmake); paths are relative, with forward slashes.
#pragma once

#include <span>
#include <string_view>

namespace tessaril::shell {

struct EmbeddedFile {
  std::string_view path;  // "index.html", "assets/index-1a2b.js"
  std::string_view data;
};

using FileTable = std::span<const EmbeddedFile>;

// The file at `path` in `table`, or null.
const EmbeddedFile* findFile(FileTable table, std::string_view path) noexcept;

}  // namespace tessaril::shell
