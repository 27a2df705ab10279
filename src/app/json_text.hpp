// UTF-8 and JSON text helpers shared by the manifest decoder and its encoding for the page.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaril::json {

// What a byte allows when it begins a UTF-8 sequence: the sequence length (0 when the byte cannot
// begin one) and the range of the second byte, which is narrower after E0, ED, F0 and F4 so that
// overlong forms, surrogates and code points past U+10FFFF are refused.
struct Utf8Lead {
  std::uint8_t length;
  std::uint8_t low;
  std::uint8_t high;
};
const Utf8Lead& utf8Lead(unsigned char byte);

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0 when its first byte
// does not begin one (the caller then replaces that one byte). `text` must not be empty.
std::size_t validUtf8Prefix(std::string_view text);

void appendUtf8(std::string& out, std::uint32_t codePoint);
inline void appendReplacement(std::string& out) {
  out.append("\xEF\xBF\xBD");
}

// Appends `text` as a JSON string literal, quotes included. Control characters, '<', '>', '&',
// U+2028 and U+2029 are written as escapes so the result is safe inside a script or a page; a
// byte that is not part of well-formed UTF-8 becomes U+FFFD, so the output is always valid JSON.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace tessaril::json
