// A fresh folder under the system's temporary folder, removed with everything in it when the
// object goes away. Every test that writes files writes them in one of these.
#pragma once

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
  // Writes content to path()/name, creating missing parent folders; returns the full path.
  std::string write(std::string_view name, std::string_view content) const;

 private:
  std::string path_;
};

// The whole content of a file; empty when it cannot be read.
std::string readFile(const std::string& path);

}  // namespace tessaril::test
