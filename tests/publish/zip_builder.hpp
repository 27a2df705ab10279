// Zip archives made byte by byte for the tests, so that a test can make the malformed ones a
// packer never would: entries that share their bytes, an entry that inflates a thousandfold,
// names that leave the archive.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tessaril::test::zip {

struct Entry {
  std::string name;
  std::string content;
  bool deflate = false;
};

inline void put16(std::string& out, unsigned v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}
inline void put32(std::string& out, unsigned long v) {
  put16(out, v & 0xffff);
  put16(out, (v >> 16) & 0xffff);
}

inline std::string rawDeflate(const std::string& in) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// `alias[i] = j` makes the central directory's entry i point at entry j's local header and bytes
// (under its own name, of the same length): entries that overlap.
inline std::string build(const std::vector<Entry>& entries, std::vector<int> alias = {}) {
  std::string out, central;
  std::vector<unsigned long> offsets;
  struct Stored {
    unsigned long crc, csize, size;
    unsigned method;
  };
  std::vector<Stored> stored;
  for (const Entry& e : entries) {
    const std::string data = e.deflate ? rawDeflate(e.content) : e.content;
    const unsigned long crc = crc32(0, reinterpret_cast<const Bytef*>(e.content.data()),
                                    static_cast<uInt>(e.content.size()));
    stored.push_back({crc, static_cast<unsigned long>(data.size()),
                      static_cast<unsigned long>(e.content.size()), e.deflate ? 8u : 0u});
    offsets.push_back(static_cast<unsigned long>(out.size()));
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0x0800);  // names in UTF-8
    put16(out, stored.back().method);
    put32(out, 0);
    put32(out, crc);
    put32(out, stored.back().csize);
    put32(out, stored.back().size);
    put16(out, static_cast<unsigned>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += data;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::size_t at =
        i < alias.size() && alias[i] >= 0 ? static_cast<std::size_t>(alias[i]) : i;
    put32(central, 0x02014b50);
    put16(central, 20);
    put16(central, 20);
    put16(central, 0x0800);
    put16(central, stored[at].method);
    put32(central, 0);
    put32(central, stored[at].crc);
    put32(central, stored[at].csize);
    put32(central, stored[at].size);
    put16(central, static_cast<unsigned>(entries[i].name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offsets[at]);
    central += entries[i].name;
  }
  const unsigned long centralAt = static_cast<unsigned long>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<unsigned>(entries.size()));
  put16(out, static_cast<unsigned>(entries.size()));
  put32(out, static_cast<unsigned long>(central.size()));
  put32(out, centralAt);
  put16(out, 0);
  return out;
}

}  // namespace tessaril::test::zip
