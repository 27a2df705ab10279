// Temporary folders and whole files for tests. Every test that writes files writes them in a
// TempDir, a fresh folder under the system's temporary folder, removed with everything in it when
// the object goes away.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessaril::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Absolute path of the folder (forward slashes, no trailing one).
  const std::string& path() const noexcept { return path_; }
  // path() + "/" + name; nothing is created.
  std::string file(std::string_view name) const;
  std::string operator/(std::string_view name) const { return file(name); }
  // Writes content to path()/name (see writeFile); returns the full path.
  std::string write(std::string_view name, std::string_view content) const;

 private:
  std::string path_;
};

// Writes content to the file, replacing it, and creates missing parent folders; throws when the
// file cannot be written.
void writeFile(const std::filesystem::path& path, std::string_view content);
// The whole content of a file; nothing when it does not exist or cannot be read.
std::optional<std::string> readFile(const std::filesystem::path& path);

// Makes a FIFO (named pipe) at the path; false where the system has none that a path can name
// (Windows). The system call is in the platform file (support/<platform>/fifo.cpp).
bool makeFifo(const std::string& path);

}  // namespace tessaril::test
