// What the file layer does alike on every platform: a File's moving and closing on destruction
// (the handle value -1 means "none" on both: a descriptor on Linux, a HANDLE's value on Windows),
// and the folder steps of mkdirAll.
#include "fs/file.hpp"

#include <utility>

#include "fs/folder_ends.hpp"

namespace tessaril::fs {

File::File(File&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = -1;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)close();
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = -1;
  }
  return *this;
}

File::~File() {
  (void)close();
}

std::vector<std::size_t> folderEnds(std::string_view path, std::size_t fixed) {
  const auto isSeparator = [](char c) { return c == '/' || c == '\\'; };
  std::vector<std::size_t> ends;
  for (std::size_t i = fixed + 1; i < path.size(); ++i) {
    if (isSeparator(path[i]) && !isSeparator(path[i - 1])) ends.push_back(i);
  }
  if (!ends.empty() && path.find_first_not_of("/\\", ends.back()) == std::string_view::npos) {
    ends.back() = path.size();
  } else {
    ends.push_back(path.size());
  }
  return ends;
}

}  // namespace tessaril::fs
