// Well-formed UTF-8: recognising a sequence and writing a code point. Shared by the path rules,
// the JSON reader and writer, and the release tool's name checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tessaril::utf8 {

// What a byte allows when it begins a UTF-8 sequence: the sequence length (0 when the byte cannot
// begin one) and the range of the second byte, which is narrower after E0, ED, F0 and F4 so that
// overlong forms, surrogates and code points past U+10FFFF are refused.
struct Lead {
  std::uint8_t length;
  std::uint8_t low;
  std::uint8_t high;
};
const Lead& lead(unsigned char byte);

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0 when it does not
// begin with one (an empty text included).
std::size_t validPrefix(std::string_view text);

void append(std::string& out, std::uint32_t codePoint);
inline void appendReplacement(std::string& out) {
  out.append("\xEF\xBF\xBD");
}

}  // namespace tessaril::utf8
