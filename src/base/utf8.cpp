/*
 * Recognises and writes UTF-8 sequences. A table built at compile time holds the length and
 * second-byte range for every possible first byte; lead and validPrefix read it, while append
 * works by bit arithmetic alone.
 */
#include "base/utf8.hpp"

#include <array>

namespace tessaril::utf8 {

namespace {

constexpr std::array<Lead, 256> makeLeads() {
  // Bytes not set below keep length 0: 80 to BF, C0, C1 and F5 to FF.
  std::array<Lead, 256> t{};
  for (int b = 0; b < 0x80; ++b) t[b] = {1, 0, 0};
  for (int b = 0xC2; b <= 0xDF; ++b) t[b] = {2, 0x80, 0xBF};
  t[0xE0] = {3, 0xA0, 0xBF};
  for (int b = 0xE1; b <= 0xEC; ++b) t[b] = {3, 0x80, 0xBF};
  t[0xED] = {3, 0x80, 0x9F};
  t[0xEE] = {3, 0x80, 0xBF};
  t[0xEF] = {3, 0x80, 0xBF};
  t[0xF0] = {4, 0x90, 0xBF};
  for (int b = 0xF1; b <= 0xF3; ++b) t[b] = {4, 0x80, 0xBF};
  t[0xF4] = {4, 0x80, 0x8F};
  return t;
}

constexpr std::array<Lead, 256> kLeads = makeLeads();

}  // namespace

const Lead& lead(unsigned char byte) {
  return kLeads[byte];
}

std::size_t validPrefix(std::string_view text) {
  if (text.empty()) return 0;
  const Lead& first = kLeads[static_cast<unsigned char>(text[0])];
  // Testing the size first keeps text[k] in bounds and makes a sequence cut off at the end count
  // as malformed.
  if (first.length == 0 || text.size() < first.length) return 0;
  for (std::size_t k = 1; k < first.length; ++k) {
    auto b = static_cast<unsigned char>(text[k]);
    // Only the second byte's range depends on the lead: ED A0 80 fails because A0 is above 9F.
    unsigned low = k == 1 ? first.low : 0x80;
    unsigned high = k == 1 ? first.high : 0xBF;
    if (b < low || b > high) return 0;
  }
  return first.length;
}

void append(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    // U+20AC, for example, becomes E2 82 AC.
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace tessaril::utf8
