#include "base/winpath.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace tessaril::winpath {
namespace {

struct Case {
  std::string_view in;
  std::string_view want;
};

TEST(WinPath, VolumeName) {
  const Case cases[] = {
      {"", ""},
      {"x", ""},
      {R"(\x)", ""},
      {"/x", ""},
      // Drives: any first character, letter or not.
      {"C:", "C:"},
      {R"(C:\x)", "C:"},
      {"c:x", "c:"},
      {"1:x", "1:"},
      {R"(\:x)", R"(\:)"},
      // The first character is a code point of well-formed UTF-8, however many bytes it takes.
      {"\xC3\xA9:/x.jar", "\xC3\xA9:"},            // é
      {"\xE2\x82\xAC:x", "\xE2\x82\xAC:"},         // €
      {"\xF0\x9F\x98\x80:", "\xF0\x9F\x98\x80:"},  // U+1F600
      {"\xC3\xA9x:y", ""},                         // the colon is the third character
      // A byte that begins no well-formed sequence is a character on its own.
      {"\xE9:x", "\xE9:"},     // é in Latin-1
      {"\xC3:x", "\xC3:"},     // a lead byte cut short by the colon
      {"\xC0\x80:x", ""},      // an overlong form: two characters before the colon
      {"\xED\xA0\x80:x", ""},  // an encoded surrogate likewise
      {"\x80:x", "\x80:"},     // a lone continuation byte
      // Shares: up to the separator after the share's name.
      {R"(\\h\s\x)", R"(\\h\s)"},
      {"//h/s/x.jar", "//h/s"},
      {R"(\\h\s)", R"(\\h\s)"},
      {R"(\\h)", R"(\\h)"},
      {R"(\\h\)", R"(\\h\)"},
      {R"(\\)", R"(\\)"},
      {R"(\\.x\y\z)", R"(\\.x\y)"},  // not a device: "." must stand alone
      // Devices: the prefix and the next element.
      {R"(\\.\COM1)", R"(\\.\COM1)"},
      {R"(\\.\COM1\x)", R"(\\.\COM1)"},
      {R"(\\?\C:\x)", R"(\\?\C:)"},
      {R"(\??\C:\x)", R"(\??\C:)"},
      {R"(/??/C:/x)", R"(/??/C:)"},
      {R"(\\.)", R"(\\.)"},
      {R"(\??)", R"(\??)"},
      {R"(\??\)", R"(\??\)"},
      {R"(\??x\y)", ""},
      // The UNC device form takes in a host and a share, in any letter case.
      {R"(\\.\UNC\h\s\x)", R"(\\.\UNC\h\s)"},
      {"//./unc/h/s/x", "//./unc/h/s"},
      {R"(\\.\UNC\h)", R"(\\.\UNC\h)"},
      {R"(\\.\UNCX\y)", R"(\\.\UNCX)"},
      {R"(\\?\UNC\h\s)", R"(\\?\UNC)"},
  };
  for (const Case& c : cases) EXPECT_EQ(volumeName(c.in), c.want) << "input: " << c.in;
}

TEST(WinPath, Clean) {
  const Case cases[] = {
      // Relative.
      {"", "."},
      {".", "."},
      {"./", "."},
      {"a/b", R"(a\b)"},
      {R"(a//b\\\c)", R"(a\b\c)"},
      {"a/./b/.", R"(a\b)"},
      {"a/b/", R"(a\b)"},
      {"a/b/..", "a"},
      {"a/..", "."},
      {"a/../..", ".."},
      {"../../a", R"(..\..\a)"},
      {"a/../../b/../c", R"(..\c)"},
      {"..foo/x", R"(..foo\x)"},
      {"...", "..."},
      {"a..b", "a..b"},
      {"x/.../y/..", R"(x\...)"},
      // Rooted: ".." stops at the root.
      {"/", R"(\)"},
      {"/..", R"(\)"},
      {"/../x.jar", R"(\x.jar)"},
      {R"(\a\..\..\b)", R"(\b)"},
      {"/a/b/../c/", R"(\a\c)"},
      // Drives.
      {"C:", "C:."},
      {"C:.", "C:."},
      {R"(C:\)", R"(C:\)"},
      {"C:/", R"(C:\)"},
      {"C:/..", R"(C:\)"},
      {"C:x/../..", "C:.."},
      {"c:/A/./B//", R"(c:\A\B)"},
      {"C:x/../y:z", "C:y:z"},  // no guard once there is a volume name
      {"/:", R"(\:.)"},
      {"\xC3\xA9:", "\xC3\xA9:."},
      {"\xC3\xA9:/a/../b/", "\xC3\xA9:\\b"},
      {"\xE2\x82\xAC:x/..", "\xE2\x82\xAC:."},
      {"x/../\xC3\xA9:y", ".\\\xC3\xA9:y"},
      {"/:/x", R"(\:\x)"},
      // Shares.
      {"//h", R"(\\h)"},
      {R"(\\h\s)", R"(\\h\s)"},
      {"//h/s/", R"(\\h\s\)"},
      {"//h/s/x/../..", R"(\\h\s\)"},
      {R"(\\h\s\a\.\b)", R"(\\h\s\a\b)"},
      // Devices.
      {R"(\\.\COM1)", R"(\\.\COM1)"},
      {"//./COM1/../x", R"(\\.\COM1\x)"},
      {R"(\\?\C:\x\..\y)", R"(\\?\C:\y)"},
      {R"(\\?\C:\)", R"(\\?\C:\)"},
      {R"(\??\C:\x)", R"(\??\C:\x)"},
      {R"(/??/C:/x/)", R"(\??\C:\x)"},
      {R"(\??\C:)", R"(\??\C:.)"},
      {R"(\\.\UNC\h\s\x\..\..)", R"(\\.\UNC\h\s\)"},
      {"//./unc/h/s", R"(\\.\unc\h\s)"},
      // A rewritten relative path whose first element holds a colon gets ".\" in front.
      {"x/../C:y", R"(.\C:y)"},
      {R"(x\..\C:y)", R"(.\C:y)"},
      {"./a:b", R"(.\a:b)"},
      {R"(.\C:y)", R"(.\C:y)"},
      {"a/b:c", R"(a\b:c)"},
      // Rewritten means any written character differs, even one cut away again later: here only
      // the "/" written as "\" differs.
      {R"(ab:c\x\..)", "ab:c"},
      {"ab:c/x/..", R"(.\ab:c)"},
      // A rewritten rooted path that starts with "\??" gets "\." in front.
      {R"(/x/../??/y)", R"(\.\??\y)"},
      {R"(\x\..\??\y)", R"(\.\??\y)"},
      {R"(\.\??\y)", R"(\.\??\y)"},
      {R"(\??x\y)", R"(\??x\y)"},
      {"/??x/y", R"(\.\??x\y)"},
  };
  for (const Case& c : cases) EXPECT_EQ(clean(c.in), c.want) << "input: " << c.in;
}

TEST(WinPath, CleanIsNotAlwaysStable) {
  // A device path of one leading separator with nothing after its element is not a root, so it
  // gains a "." like "C:" does, and the result is again such a path.
  EXPECT_EQ(clean(R"(\??\x)"), R"(\??\x.)");
  EXPECT_EQ(clean(R"(\??\x.)"), R"(\??\x..)");
  // A rooted result may read as the drive "\:", whose rest is then cleaned again.
  EXPECT_EQ(clean(R"(\x\..\:.\y)"), R"(\:.\y)");
  EXPECT_EQ(clean(R"(\:.\y)"), R"(\:y)");
}

TEST(WinPath, IsAbs) {
  const std::string_view absolute[] = {
      R"(C:\x)", "C:/x",        "c:/x",        R"(\\h\s)",    "//h/s/x",     R"(\\h)",
      R"(\\)",   R"(\\.\COM1)", R"(\\?\C:\x)", R"(\??\C:\x)", R"(/??/C:/x)", R"(\\.\UNC\h\s\x)",
      R"(\:\x)", "\xC3\xA9:/x", "\xE9:\\x",
  };
  const std::string_view notAbsolute[] = {
      "",    "x",         R"(x\y)",   R"(\x)",     "/x", "C:",         "C:x",
      "C:.", R"(\??\C:)", R"(\??\x)", R"(\??x\y)", "..", "\xC3\xA9:x", "\xC3\xA9x:/y",
  };
  for (std::string_view p : absolute) EXPECT_TRUE(isAbs(p)) << p;
  for (std::string_view p : notAbsolute) EXPECT_FALSE(isAbs(p)) << p;
}

TEST(WinPath, Join) {
  struct JoinCase {
    std::vector<std::string_view> parts;
    std::string_view want;
  };
  const JoinCase cases[] = {
      {{"a", "b"}, R"(a\b)"},
      {{"a/", "b"}, R"(a\b)"},
      {{R"(a\)", R"(\\b)"}, R"(a\b)"},
      // Leading separators after a separator are dropped, so no share appears.
      {{R"(\)", R"(\\h\s)"}, R"(\h\s)"},
      {{R"(\\)", "h", "s"}, R"(\\h\s)"},
      // After a colon nothing is put between.
      {{"C:", "x"}, "C:x"},
      {{"C:", R"(\x)"}, R"(C:\x)"},
      {{"", "a", "", "b"}, R"(a\b)"},
      {{"a", ""}, "a"},
      {{}, "."},
      {{"", ""}, "."},
      {{"a", "../../b"}, R"(..\b)"},
      {{"x", "..", "C:y"}, R"(.\C:y)"},
      {{R"(C:\Users\u\AppData\Roaming)", ".minecraft", "mods"},
       R"(C:\Users\u\AppData\Roaming\.minecraft\mods)"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(join(std::span<const std::string_view>(cases[i].parts)), cases[i].want)
        << "case " << i;
  }
  EXPECT_EQ(join({"a", "b", "c"}), R"(a\b\c)");
}

TEST(WinPath, Dir) {
  const Case cases[] = {
      {"", "."},
      {"x", "."},
      {"a/b/c", R"(a\b)"},
      {"a/b/", R"(a\b)"},
      {R"(\x)", R"(\)"},
      {R"(C:\x)", R"(C:\)"},
      {"C:/a/b.jar", R"(C:\a)"},
      {"C:x", "C:."},
      {"C:", "C:."},
      {"\xC3\xA9:", "\xC3\xA9:."},
      {"\xE2\x82\xAC:/a/b", "\xE2\x82\xAC:\\a"},
      {R"(\\h\s\x)", R"(\\h\s\)"},
      {"//h/s", R"(\\h\s)"},
      {R"(\\.\COM1)", R"(\\.\COM1)"},
      {R"(\??\x)", R"(\??\x)"},
      {"x/../a:b/c", R"(.\a:b)"},
  };
  for (const Case& c : cases) EXPECT_EQ(dir(c.in), c.want) << "input: " << c.in;
}

TEST(WinPath, Base) {
  const Case cases[] = {
      {"", "."},      {"a", "a"},       {R"(a\b.jar)", "b.jar"}, {"a/b/", "b"},
      {"a//", "a"},   {R"(\)", R"(\)"}, {"/", R"(\)"},           {R"(C:\)", R"(\)"},
      {"C:", R"(\)"}, {"C:x", "x"},     {R"(\\h\s)", R"(\)"},    {R"(\\h\s\x.jar)", "x.jar"},
  };
  for (const Case& c : cases) EXPECT_EQ(base(c.in), c.want) << "input: " << c.in;
}

TEST(WinPath, IsReservedName) {
  for (std::string_view name : {"CON", "con", "Nul", "nul.txt", "NUL.tar.gz", "AUX  ", "prn .x",
                                "COM1", "com9.jar", "LPT0", "CONIN$", "conout$.log",
                                "COM\xC2\xB9", "lpt\xC2\xB3.txt"})
    EXPECT_TRUE(isReservedName(name)) << name;
  for (std::string_view name : {"", "CONS", "icon", "CON_", "NULL.txt", "COM", "COM10", "LPT",
                                "COM\xC2\xB4", "a.CON", "mods"})
    EXPECT_FALSE(isReservedName(name)) << name;
}

TEST(WinPath, ByteStringsOfAnyKind) {
  // Bytes are bytes: NUL and invalid UTF-8 are ordinary element characters.
  const std::string nul("a\0b/../c\0", 9);
  EXPECT_EQ(clean(nul), std::string("c\0", 2));
  EXPECT_EQ(clean("\xff\xfe/../\xc3/\x80"), "\xc3\\\x80");

  // Long paths and many elements: linear work, exact results.
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "d/";
  std::string up;
  for (int i = 0; i < 5000; ++i) up += "../";
  EXPECT_EQ(clean(deep + up + "x"), "x");
  EXPECT_EQ(clean(deep + up + "../x"), R"(..\x)");
  EXPECT_EQ(clean("/" + up + "x"), R"(\x)");
  const std::string longName(100000, 'a');
  EXPECT_EQ(clean(longName), longName);
  EXPECT_EQ(clean(std::string(100000, '/')), R"(\\\\)");
}

}  // namespace
}  // namespace tessaril::winpath
