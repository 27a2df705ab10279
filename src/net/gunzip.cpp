#include "net/gunzip.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace tessaril::net {

// On the heap, never moved: zlib keeps pointers to the stream and to the header record.
struct GzipDecoder::State {
  z_stream z{};
  gz_header header{};
  bool initialised = false;
  bool inMember = false;

  ~State() {
    if (initialised) inflateEnd(&z);
  }

  Status beginMember() {
    int rc = initialised ? inflateReset(&z) : inflateInit2(&z, 16 + MAX_WBITS);
    if (rc != Z_OK) return Error(rc == Z_MEM_ERROR ? "gzip: out of memory" : "gzip: cannot start");
    initialised = true;
    // A reset forgets the header record; it tells whether an error struck inside the header.
    header = gz_header{};
    inflateGetHeader(&z, &header);
    inMember = true;
    return {};
  }

  Error dataError() const {
    // done is 1 once the whole header was read (-1 when its first bytes were not gzip's).
    if (header.done != 1) return Error("gzip: invalid header");
    const char* msg = z.msg ? z.msg : "";
    // zlib's texts for a trailer whose CRC-32 or length disagrees with the data.
    if (std::strcmp(msg, "incorrect data check") == 0 ||
        std::strcmp(msg, "incorrect length check") == 0)
      return Error("gzip: invalid checksum");
    return Error(std::string("gzip: corrupt data: ") + (*msg ? msg : "invalid deflate stream"));
  }
};

GzipDecoder::GzipDecoder() : state_(std::make_unique<State>()) {}
GzipDecoder::~GzipDecoder() = default;
GzipDecoder::GzipDecoder(GzipDecoder&&) noexcept = default;
GzipDecoder& GzipDecoder::operator=(GzipDecoder&&) noexcept = default;

bool GzipDecoder::atMemberBoundary() const noexcept {
  return !state_->inMember;
}

Result<GzipDecoder::Step> GzipDecoder::decode(std::span<const std::byte> in,
                                              std::span<std::byte> out) {
  State& s = *state_;
  Step step;
  while (step.produced < out.size()) {
    if (!s.inMember) {
      if (step.consumed == in.size()) break;
      if (auto st = s.beginMember(); !st) return st.error();
    }
    // Chunks of at most 1 GiB, since zlib counts in uInt.
    constexpr std::size_t kMaxChunk = std::size_t{1} << 30;
    std::size_t inLeft = std::min(in.size() - step.consumed, kMaxChunk);
    std::size_t outLeft = std::min(out.size() - step.produced, kMaxChunk);
    s.z.next_in = reinterpret_cast<Bytef*>(const_cast<std::byte*>(in.data() + step.consumed));
    s.z.avail_in = static_cast<uInt>(inLeft);
    s.z.next_out = reinterpret_cast<Bytef*>(out.data() + step.produced);
    s.z.avail_out = static_cast<uInt>(outLeft);
    int rc = inflate(&s.z, Z_NO_FLUSH);
    std::size_t used = inLeft - s.z.avail_in;
    std::size_t made = outLeft - s.z.avail_out;
    step.consumed += used;
    step.produced += made;
    switch (rc) {
      case Z_STREAM_END: s.inMember = false; continue;
      case Z_OK:
        // Some progress; the next call says whether more is possible without more input.
        if (used == 0 && made == 0) return step;
        continue;
      case Z_BUF_ERROR: return step;  // no progress possible: more input needed
      case Z_DATA_ERROR: return s.dataError();
      case Z_MEM_ERROR: return Error("gzip: out of memory");
      default: return Error("gzip: decoder error " + std::to_string(rc));
    }
  }
  return step;
}

}  // namespace tessaril::net
