#include "shell/embedded_files.hpp"

namespace tessaril::shell {

const EmbeddedFile* findFile(FileTable table, std::string_view path) noexcept {
  for (const EmbeddedFile& f : table) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

}  // namespace tessaril::shell
