// Unicode simple case folding of UTF-8 text, the one-code-point-to-one mapping under which names
// are compared without regard to letter case: "MOD.jar" and "mod.JAR", "Été" and "été" fold alike,
// while "ß" stays "ß" (only full folding makes it "ss").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaril {

// The simple case folding of one code point (itself when it has none).
std::uint32_t simpleFold(std::uint32_t codePoint);

// `text` with every well-formed UTF-8 sequence replaced by its code point's simple folding; bytes
// that are not well-formed UTF-8 are kept as they are.
std::string simpleCaseFold(std::string_view text);

}  // namespace tessaril
