// Simple case folding: samples from each kind of run in the table (a block shifted at once,
// letters in upper/lower pairs, lone mappings), the code points that full folding or lower-casing
// would treat otherwise, and text that is not UTF-8.
#include "base/case_fold.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tessaril {
namespace {

TEST(SimpleFold, CodePoints) {
  struct Case {
    std::uint32_t from, to;
    const char* what;
  };
  const Case cases[] = {
      {'A', 'a', "ASCII capital"},
      {'Z', 'z', "last ASCII capital"},
      {'a', 'a', "small letter"},
      {'@', '@', "just before A"},
      {'[', '[', "just after Z"},
      {0xC0, 0xE0, "Latin-1 block"},
      {0xD7, 0xD7, "multiplication sign inside the block"},
      {0xDE, 0xFE, "thorn"},
      {0xDF, 0xDF, "sharp s: only full folding makes it ss"},
      {0xB5, 0x3BC, "micro sign to Greek mu"},
      {0x100, 0x101, "pairs: capital"},
      {0x101, 0x101, "pairs: small"},
      {0x12E, 0x12F, "pairs: last of the run"},
      {0x130, 0x130, "dotted capital I folds only under the T and F statuses"},
      {0x17F, 's', "long s"},
      {0x178, 0xFF, "Y with diaeresis, out of its block"},
      {0x3A3, 0x3C3, "capital sigma"},
      {0x3C2, 0x3C3, "final sigma"},
      {0x400, 0x450, "Cyrillic, shifted by 80"},
      {0x410, 0x430, "Cyrillic, shifted by 32"},
      {0x1E9E, 0xDF, "capital sharp s"},
      {0x212A, 'k', "Kelvin sign"},
      {0x212B, 0xE5, "Angstrom sign"},
      {0x13F8, 0x13F0, "Cherokee small to capital"},
      {0xAB70, 0x13A0, "Cherokee supplement"},
      {0xFF21, 0xFF41, "full-width capital"},
      {0x10400, 0x10428, "Deseret, four bytes in UTF-8"},
      {0x1E921, 0x1E943, "Adlam, last capital"},
      {0x1E922, 0x1E922, "Adlam, first small letter, past the run"},
      {0x1F600, 0x1F600, "no case"},
      {0x10FFFF, 0x10FFFF, "last code point"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(simpleFold(c.from), c.to) << c.what;
  }
}

TEST(SimpleCaseFold, Text) {
  EXPECT_EQ(simpleCaseFold("Mods/Sodium-0.5.8.JAR"), "mods/sodium-0.5.8.jar");
  EXPECT_EQ(simpleCaseFold("ÉTÉ\\ÇA.jar"), "été\\ça.jar");
  EXPECT_EQ(simpleCaseFold("STRAẞE"), "straße");
  EXPECT_EQ(simpleCaseFold("straße"), "straße");
  EXPECT_EQ(simpleCaseFold("ΣΊΣΥΦΟΣ"), "σίσυφοσ");
  EXPECT_EQ(simpleCaseFold(""), "");
  // Bytes that are not UTF-8 stay as they are, and so do the letters around them.
  EXPECT_EQ(simpleCaseFold("A\xFF"
                           "B\xC3"
                           "C\xE2\x82"),
            "a\xFF"
            "b\xC3"
            "c\xE2\x82");
  EXPECT_EQ(simpleCaseFold(std::string("A\0B", 3)), std::string("a\0b", 3));
}

}  // namespace
}  // namespace tessaril
