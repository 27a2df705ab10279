#include "base/case_fold.hpp"

#include <algorithm>
#include <iterator>

#include "base/utf8.hpp"

namespace tessaril {
namespace {

struct Run {
  std::uint32_t first;
  std::uint32_t last;
  std::int32_t delta;
  std::uint32_t step;
};

constexpr Run kRuns[] = {
#include "base/case_fold_table.inc"
};

std::uint32_t decode(std::string_view seq) {
  const auto b = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(seq[i]));
  };
  switch (seq.size()) {
    case 1: return b(0);
    case 2: return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
    case 3: return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    default: return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
  }
}

}  // namespace

std::uint32_t simpleFold(std::uint32_t codePoint) {
  // The last run that starts at or before the code point is the only one that can hold it.
  const Run* after = std::upper_bound(std::begin(kRuns), std::end(kRuns), codePoint,
                                      [](std::uint32_t c, const Run& r) { return c < r.first; });
  if (after == std::begin(kRuns)) return codePoint;
  const Run& r = *(after - 1);
  if (codePoint > r.last || (codePoint - r.first) % r.step != 0) return codePoint;
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(codePoint) + r.delta);
}

std::string simpleCaseFold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text[0]);
    if (c < 0x80) {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
      text.remove_prefix(1);
      continue;
    }
    const std::size_t n = utf8::validPrefix(text);
    if (n == 0) {
      out += text[0];
      text.remove_prefix(1);
      continue;
    }
    utf8::append(out, simpleFold(decode(text.substr(0, n))));
    text.remove_prefix(n);
  }
  return out;
}

}  // namespace tessaril
