// What a File does alike on every platform: moving and closing on destruction. The handle value
// -1 means "none" on both (a descriptor on Linux, a HANDLE's value on Windows).
#include "fs/file.hpp"

#include <utility>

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

}  // namespace tessaril::fs
