#include "publish/upstream_zip.hpp"

#include <minizip/unzip.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace tessaril::publish {
namespace {

// An entry that inflates to more than this many times its stored size, once past a mebibyte, is
// taken for a bomb. Jars and other archives barely shrink; text shrinks tenfold at most.
constexpr unsigned long long kMaxRatio = 100;
constexpr unsigned long long kRatioFloor = 1024 * 1024;

// minizip's file functions over the bytes in memory.
struct MemoryFile {
  const std::string* bytes;
  ZPOS64_T pos = 0;
};

voidpf ZCALLBACK memOpen(voidpf opaque, const void*, int) {
  auto* file = static_cast<MemoryFile*>(opaque);
  file->pos = 0;
  return file;
}
uLong ZCALLBACK memRead(voidpf, voidpf stream, void* buf, uLong size) {
  auto* file = static_cast<MemoryFile*>(stream);
  const ZPOS64_T total = file->bytes->size();
  const ZPOS64_T n = file->pos >= total ? 0 : std::min<ZPOS64_T>(size, total - file->pos);
  std::memcpy(buf, file->bytes->data() + file->pos, n);
  file->pos += n;
  return static_cast<uLong>(n);
}
uLong ZCALLBACK memWrite(voidpf, voidpf, const void*, uLong) {
  return 0;
}
ZPOS64_T ZCALLBACK memTell(voidpf, voidpf stream) {
  return static_cast<MemoryFile*>(stream)->pos;
}
long ZCALLBACK memSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* file = static_cast<MemoryFile*>(stream);
  ZPOS64_T base = 0;
  if (origin == ZLIB_FILEFUNC_SEEK_CUR) base = file->pos;
  if (origin == ZLIB_FILEFUNC_SEEK_END) base = file->bytes->size();
  if (offset > file->bytes->size() || base > file->bytes->size() - offset) return -1;
  file->pos = base + offset;
  return 0;
}
int ZCALLBACK memClose(voidpf, voidpf) {
  return 0;
}
int ZCALLBACK memError(voidpf, voidpf) {
  return 0;
}

}  // namespace

struct ZipArchive::Impl {
  std::string bytes;
  std::string label;
  MemoryFile file{&bytes};
  unzFile zip = nullptr;
  std::vector<Entry> entries;
  std::vector<unz64_file_pos> positions;

  ~Impl() {
    if (zip) unzClose(zip);
  }
};

ZipArchive::ZipArchive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipArchive::ZipArchive(ZipArchive&&) noexcept = default;
ZipArchive& ZipArchive::operator=(ZipArchive&&) noexcept = default;
ZipArchive::~ZipArchive() = default;

const std::vector<ZipArchive::Entry>& ZipArchive::entries() const noexcept {
  return impl_->entries;
}

Result<ZipArchive> ZipArchive::open(std::string bytes, std::string label) {
  auto impl = std::make_unique<Impl>();
  impl->bytes = std::move(bytes);
  impl->label = std::move(label);
  zlib_filefunc64_def funcs{memOpen, memRead,  memWrite, memTell,
                            memSeek, memClose, memError, &impl->file};
  impl->zip = unzOpen2_64(impl->label.c_str(), &funcs);
  if (!impl->zip) return errorf("%s: pas une archive zip lisible", impl->label);

  // Where each entry's stored bytes lie, to find entries that share them.
  struct Span {
    unsigned long long begin, end;
    std::size_t entry;
  };
  std::vector<Span> spans;
  for (int st = unzGoToFirstFile(impl->zip); st != UNZ_END_OF_LIST_OF_FILE;
       st = unzGoToNextFile(impl->zip)) {
    if (st != UNZ_OK) return errorf("%s: répertoire de l'archive illisible", impl->label);
    unz_file_info64 info{};
    std::array<char, 65536> name{};
    if (unzGetCurrentFileInfo64(impl->zip, &info, name.data(), name.size(), nullptr, 0, nullptr,
                                0) != UNZ_OK) {
      return errorf("%s: répertoire de l'archive illisible", impl->label);
    }
    unz64_file_pos pos{};
    unzGetFilePos64(impl->zip, &pos);
    Entry entry{std::string(name.data(), info.size_filename), info.uncompressed_size,
                info.compressed_size};
    // Raw opening reads the local header alone: where the stored bytes begin. An entry that will
    // not open (a compression method minizip lacks) is never read either.
    if (info.compressed_size > 0 && unzOpenCurrentFile2(impl->zip, nullptr, nullptr, 1) == UNZ_OK) {
      const unsigned long long begin = unzGetCurrentFileZStreamPos64(impl->zip);
      unzCloseCurrentFile(impl->zip);
      spans.push_back({begin, begin + info.compressed_size, impl->entries.size()});
    }
    impl->entries.push_back(std::move(entry));
    impl->positions.push_back(pos);
  }
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.begin < b.begin; });
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].begin < spans[i - 1].end) {
      return errorf("%s: les entrées %s et %s se chevauchent (bombe zip?)", impl->label,
                    impl->entries[spans[i - 1].entry].name, impl->entries[spans[i].entry].name);
    }
  }
  return ZipArchive(std::move(impl));
}

Status ZipArchive::read(std::size_t index, const Sink& sink) const {
  const Entry& entry = impl_->entries.at(index);
  const std::string& label = impl_->label;
  if (entry.size > kRatioFloor && entry.size / kMaxRatio > entry.compressedSize) {
    return errorf("%s: %s se décompresse en %s octets pour %s stockés (bombe zip?)", label,
                  entry.name, std::to_string(entry.size), std::to_string(entry.compressedSize));
  }
  unz64_file_pos pos = impl_->positions[index];
  if (unzGoToFilePos64(impl_->zip, &pos) != UNZ_OK || unzOpenCurrentFile(impl_->zip) != UNZ_OK) {
    return errorf("%s: impossible d'ouvrir %s dans l'archive", label, entry.name);
  }
  std::array<std::byte, 64 * 1024> block;
  unsigned long long total = 0;
  for (;;) {
    const int n = unzReadCurrentFile(impl_->zip, block.data(), block.size());
    if (n < 0) {
      unzCloseCurrentFile(impl_->zip);
      return errorf("%s: %s est endommagé dans l'archive", label, entry.name);
    }
    if (n == 0) break;
    total += static_cast<unsigned>(n);
    if (Status st = sink(std::span<const std::byte>(block.data(), static_cast<std::size_t>(n)));
        !st) {
      unzCloseCurrentFile(impl_->zip);
      return st;
    }
  }
  // minizip checks the CRC only once the declared size has been read in full.
  const int closed = unzCloseCurrentFile(impl_->zip);
  if (total != entry.size || closed != UNZ_OK) {
    return errorf("%s: %s est endommagé dans l'archive", label, entry.name);
  }
  return {};
}

Result<std::string> ZipArchive::readAll(std::size_t index, unsigned long long limit) const {
  const Entry& entry = impl_->entries.at(index);
  if (entry.size > limit) {
    return errorf("%s: %s fait plus de %s octets", impl_->label, entry.name, std::to_string(limit));
  }
  std::string out;
  out.reserve(entry.size);
  Status st = read(index, [&](std::span<const std::byte> piece) -> Status {
    out.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return {};
  });
  if (!st) return st.error();
  return out;
}

}  // namespace tessaril::publish
