// VerifyFile: does the file at a path hold the content the manifest names by its digest?
#include "app/verify_file.hpp"

#include "app/app.hpp"
#include "crypto/sha256.hpp"
#include "fs/file.hpp"
#include "fs/read_ahead.hpp"

namespace tessaril {

Result<bool> verifyFile(std::string_view path, std::string_view expectedSHA256) {
  auto file = fs::File::openRead(path);
  if (!file) {
    if (fs::isNotExist(file.error())) return false;
    return errorf("impossible d'ouvrir %s: %w", path, file.error());
  }

  crypto::Sha256 digest;
  {
    fs::ReadAhead blocks(*file);
    for (;;) {
      auto block = blocks.next();
      if (!block) return errorf("impossible de calculer SHA256 pour %s: %w", path, block.error());
      if (block->empty()) break;
      digest.update(*block);
    }
  }
  // Read-only: a failed close loses nothing. The destructor closes on the error paths above.
  (void)file->close();
  return crypto::digestMatches(crypto::digestText(digest.finish()), expectedSHA256);
}

Result<bool> App::VerifyFile(const std::string& path, const std::string& expectedSHA256) {
  return verifyFile(path, expectedSHA256);
}

}  // namespace tessaril
