#include "base/display_text.hpp"

#include "base/utf8.hpp"

namespace tessaril::display {

std::string escaped(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text.front());
    const std::size_t n = utf8::validPrefix(text);
    if (n == 0 || c < 0x20 || c == 0x7f) {
      if (c == '\t') {
        out += "\\t";
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else {
        out += "\\x";
        out += hex[c >> 4];
        out += hex[c & 15];
      }
      text.remove_prefix(1);
      continue;
    }
    if (n == 2 && c == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0) {
      const auto second = static_cast<unsigned char>(text[1]);
      out += "\\u00";
      out += hex[second >> 4];
      out += hex[second & 15];
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out.append(text.substr(0, n));
    }
    text.remove_prefix(n);
  }
  return out;
}

}  // namespace tessaril::display
