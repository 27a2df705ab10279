// Fuzz target for the manifest decoder. Besides crashes and leaks it checks that:
// - reading the body one byte at a time gives the same outcome as reading it in blocks, and
//   never asks for a byte past the value's end (or the one byte a top-level number needs);
// - a read failure before that point is the outcome, unchanged, and one after it changes nothing;
// - a decoded manifest holds only well-formed UTF-8, and its page encoding is valid JSON that
//   decodes back to the same manifest;
// - a body that a general JSON parser accepts as one value never gets a syntax or EOF error.
#include "app/manifest.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/utf8.hpp"
#include "fuzz_check.hpp"

namespace {

using tessaril::Error;
using tessaril::Manifest;
using tessaril::Result;

class PieceReader : public tessaril::Reader {
 public:
  PieceReader(std::string_view data, std::size_t piece) : data_(data), piece_(piece) {}
  void failAfter(std::size_t offset) { failAt_ = offset; }

  Result<std::size_t> read(std::span<std::byte> buf) override {
    ++reads;
    if (failAt_ && delivered == *failAt_) return Error("injected read failure");
    std::size_t n = std::min({buf.size(), piece_, data_.size() - delivered});
    std::memcpy(buf.data(), data_.data() + delivered, n);
    delivered += n;
    return n;
  }

  std::size_t delivered = 0;
  std::size_t reads = 0;

 private:
  std::string_view data_;
  std::size_t piece_;
  std::optional<std::size_t> failAt_;
};

bool sameOutcome(const Result<Manifest>& a, const Result<Manifest>& b) {
  if (a.ok() != b.ok()) return false;
  return a.ok() ? *a == *b : a.error().text() == b.error().text();
}

bool wellFormed(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = tessaril::utf8::validPrefix(s.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

bool isDecoderFailure(const Result<Manifest>& r) {
  if (r.ok()) return false;
  const std::string& t = r.error().text();
  return t == "EOF" || t == "unexpected EOF" || t.starts_with("invalid character ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view doc(reinterpret_cast<const char*>(data), size);

  PieceReader blockReader(doc, std::numeric_limits<std::size_t>::max());
  const Result<Manifest> whole = tessaril::decodeManifest(blockReader);

  PieceReader byteReader(doc, 1);
  const Result<Manifest> bytes = tessaril::decodeManifest(byteReader);
  FUZZ_CHECK(sameOutcome(whole, bytes));
  const std::size_t used = byteReader.delivered;
  // Asked again after the last byte it used, which only the end of the input answers.
  const bool askedPastUsed = byteReader.reads > used;

  // When the first value was whole, it ended at the last byte used (a top-level number at the
  // byte before, or at the end of the input), and that prefix alone gives the same outcome.
  if (!isDecoderFailure(whole)) {
    const std::size_t start = doc.find_first_not_of(" \t\r\n");
    FUZZ_CHECK(start != std::string_view::npos && used > start);
    const char first = doc[start];
    const char last = doc[used - 1];
    std::size_t end = used;
    switch (first) {
      case '{': FUZZ_CHECK(last == '}'); break;
      case '[': FUZZ_CHECK(last == ']'); break;
      case '"': FUZZ_CHECK(last == '"'); break;
      case 'n': FUZZ_CHECK(last == 'l'); break;
      case 't':
      case 'f': FUZZ_CHECK(last == 'e'); break;
      default:
        FUZZ_CHECK(first == '-' || (first >= '0' && first <= '9'));
        if (!askedPastUsed) --end;  // the byte that told it the number had ended
    }
    PieceReader prefix(doc.substr(0, end), 1);
    FUZZ_CHECK(sameOutcome(whole, tessaril::decodeManifest(prefix)));
  }

  // Pieces of an odd size chosen by the input, so boundaries fall everywhere.
  const std::size_t piece = size > 0 ? 2 + data[size - 1] % 15 : 2;
  PieceReader oddReader(doc, piece);
  FUZZ_CHECK(sameOutcome(whole, tessaril::decodeManifest(oddReader)));

  // A failure at the point where it stopped reading: outcome unchanged unless it read on.
  {
    PieceReader r(doc, 1);
    r.failAfter(used);
    const Result<Manifest> got = tessaril::decodeManifest(r);
    if (askedPastUsed) {
      FUZZ_CHECK(!got.ok() && got.error().text() == "injected read failure");
    } else {
      FUZZ_CHECK(sameOutcome(whole, got));
    }
  }
  // A failure before it: that failure is the outcome.
  if (used > 0) {
    PieceReader r(doc, 1);
    r.failAfter(size > 1 ? data[0] % used : 0);
    const Result<Manifest> got = tessaril::decodeManifest(r);
    FUZZ_CHECK(!got.ok() && got.error().text() == "injected read failure");
  }

  if (whole.ok()) {
    const Manifest& m = *whole;
    FUZZ_CHECK(!m.FilesNull || m.Files.empty());
    FUZZ_CHECK(wellFormed(m.Version));
    for (const auto& f : m.Files) {
      FUZZ_CHECK(wellFormed(f.Path) && wellFormed(f.URL) && wellFormed(f.SHA256));
    }
    for (const auto& r : m.Retired) FUZZ_CHECK(wellFormed(r.Path) && wellFormed(r.SHA256));
    const std::string encoded = tessaril::manifestToJson(m);
    FUZZ_CHECK(nlohmann::json::accept(encoded));
    PieceReader again(encoded, std::numeric_limits<std::size_t>::max());
    const Result<Manifest> back = tessaril::decodeManifest(again);
    FUZZ_CHECK(back.ok() && *back == m);
  }

  // A general parser's verdict on the whole body: one valid value means no syntax error here.
  // (That parser skips a leading byte-order mark, which we refuse.)
  if (!doc.starts_with("\xEF\xBB\xBF") && nlohmann::json::accept(doc)) {
    FUZZ_CHECK(!isDecoderFailure(whole));
  }
  return 0;
}
