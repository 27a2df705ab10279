#include "crypto/sha256.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessaril::crypto {
namespace {

std::span<const std::byte> bytes(std::string_view s) {
  return std::as_bytes(std::span(s));
}

// Feeds `input` in pieces whose sizes cycle through `pieces` (0 included: an empty update).
std::string digestInPieces(std::string_view input, std::initializer_list<std::size_t> pieces) {
  Sha256 h;
  std::size_t at = 0;
  while (at < input.size()) {
    for (std::size_t p : pieces) {
      const std::size_t n = std::min(p, input.size() - at);
      h.update(bytes(input.substr(at, n)));
      at += n;
    }
  }
  return digestText(h.finish());
}

TEST(Sha256, KnownVectorsWholeAndInOddPieces) {
  const std::string million(1000000, 'a');
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // 56 bytes: the padding no longer fits the block and spills into a second one.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 20));
    Sha256 whole;
    whole.update(bytes(c.input));
    EXPECT_EQ(digestText(whole.finish()), c.digest);
    EXPECT_EQ(digestInPieces(c.input, {1, 0, 7, 63, 64, 65, 997, 32768}), c.digest);
  }
}

TEST(Sha256, FinishStartsAfreshAndMovesCarryTheState) {
  Sha256 h;
  h.update(bytes("ab"));
  Sha256 moved = std::move(h);
  moved.update(bytes("c"));
  EXPECT_EQ(digestText(moved.finish()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  moved.update(bytes("abc"));
  EXPECT_EQ(digestText(moved.finish()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // The moved-from object is usable again and starts from nothing.
  h.update(bytes("abc"));
  EXPECT_EQ(digestText(h.finish()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(DigestText, HighHalfFirstLowerCase) {
  Digest d{};
  d[0] = 0x0f;
  d[1] = 0xa0;
  d[31] = 0xff;
  EXPECT_EQ(digestText(d), "0fa0" + std::string(58, '0') + "ff");
}

TEST(DigestMatches, CaseAloneIsForgivenNothingElse) {
  const std::string computed = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  auto replaced = [&](std::size_t at, std::size_t count, std::string_view with) {
    std::string s = computed;
    s.replace(at, count, with);
    return s;
  };
  std::string upper = computed;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    std::string expected;
    bool match;
  } cases[] = {
      {"same", computed, true},
      {"capitals", upper, true},
      {"mixed case", replaced(0, 2, "BA"), true},
      {"leading blank", " " + computed, false},
      {"trailing blank", computed + " ", false},
      {"trailing newline", computed + "\n", false},
      {"blank instead of last digit", replaced(63, 1, " "), false},
      {"empty", "", false},
      {"63 digits", computed.substr(0, 63), false},
      {"65 digits", computed + "0", false},
      {"other digest", replaced(63, 1, "e"), false},
      {"letter beyond f", replaced(0, 1, "g"), false},
      {"digit with the case bit cleared", replaced(2, 1, "\x17"), false},
      {"fullwidth digit", replaced(2, 1, "\xef\xbc\x97"), false},  // U+FF17
      {"fullwidth digit, same length", replaced(2, 3, "\xef\xbc\x97"), false},
      {"Kelvin sign for a letter", replaced(8, 3, "\xe2\x84\xaa"), false},  // U+212A
      {"Latin-1 byte", replaced(0, 1, "\xe1"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(digestMatches(computed, c.expected), c.match);
  }
}

}  // namespace
}  // namespace tessaril::crypto
