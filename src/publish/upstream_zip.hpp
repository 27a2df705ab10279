// A zip archive held in memory (a .mrpack), read through minizip. Opening it lists every entry
// and refuses an archive whose entries share bytes, the form of zip bomb that no size check on a
// single entry sees; reading an entry refuses one that inflates far beyond its stored size, stops
// at the size the archive declares and checks its CRC.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace tessaril::publish {

class ZipArchive {
 public:
  struct Entry {
    std::string name;  // as stored, "/" separators
    unsigned long long size = 0;
    unsigned long long compressedSize = 0;
  };

  // `label` names the archive in messages.
  static Result<ZipArchive> open(std::string bytes, std::string label);
  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  const std::vector<Entry>& entries() const noexcept;

  // Hands the entry's bytes to `sink` block by block. Not for several threads at once.
  using Sink = std::function<Status(std::span<const std::byte>)>;
  Status read(std::size_t index, const Sink& sink) const;
  // The whole entry, refused beyond `limit` bytes.
  Result<std::string> readAll(std::size_t index, unsigned long long limit) const;

 private:
  struct Impl;
  explicit ZipArchive(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tessaril::publish
