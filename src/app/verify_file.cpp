// VerifyFile: does the file at a path hold the content the manifest names by its digest?
#include "app/verify_file.hpp"

#include <cstddef>
#include <memory>
#include <span>

#include "app/app.hpp"
#include "crypto/sha256.hpp"
#include "fs/file.hpp"

namespace tessaril {

namespace {
constexpr std::size_t kBlockSize = 32 * 1024;
}  // namespace

Result<bool> verifyFile(std::string_view path, std::string_view expectedSHA256) {
  auto file = fs::File::openRead(path);
  if (!file) {
    if (fs::isNotExist(file.error())) return false;
    return errorf("impossible d'ouvrir %s: %w", path, file.error());
  }

  // On the heap: callers run on shell worker threads, whose stacks we do not size.
  const auto block = std::make_unique_for_overwrite<std::byte[]>(kBlockSize);
  crypto::Sha256 digest;
  for (;;) {
    auto n = file->read(std::span(block.get(), kBlockSize));
    if (!n) return errorf("impossible de calculer SHA256 pour %s: %w", path, n.error());
    if (*n == 0) break;
    digest.update(std::span<const std::byte>(block.get(), *n));
  }
  // Read-only: a failed close loses nothing. The destructor closes on the error paths above.
  (void)file->close();
  return crypto::digestMatches(crypto::digestText(digest.finish()), expectedSHA256);
}

Result<bool> App::VerifyFile(const std::string& path, const std::string& expectedSHA256) {
  return verifyFile(path, expectedSHA256);
}

}  // namespace tessaril
