#include "app/paths.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/winpath.hpp"
#include "support/env.hpp"
#include "support/matchers.hpp"

namespace tessaril {
namespace {

constexpr std::string_view kMods = R"(C:\Users\u\AppData\Roaming\.minecraft\mods)";
constexpr std::string_view kRelativeMods = R"(Roaming\.minecraft\mods)";

TEST(MinecraftModsDir, FromAppData) {
  struct Case {
    std::string appData;
    std::string_view want;
  };
  const Case cases[] = {
      {R"(C:\Users\u\AppData\Roaming)", kMods},
      {R"(C:\Users\u\AppData\Roaming\)", kMods},
      {"C:/Users/u/AppData/Roaming", kMods},
      {"C:", R"(C:.minecraft\mods)"},  // drive-relative: nothing put after the colon
      {"Roaming", kRelativeMods},
      {R"(..\x)", R"(..\x\.minecraft\mods)"},
      {"//srv/profiles/u", R"(\\srv\profiles\u\.minecraft\mods)"},
  };
  for (const Case& c : cases) {
    test::ScopedEnv env("APPDATA", c.appData);
    Result<std::string> dir = minecraftModsDir();
    ASSERT_THAT(dir, test::IsOk()) << c.appData;
    EXPECT_EQ(*dir, c.want) << c.appData;
  }
}

TEST(MinecraftModsDir, UnsetOrEmptyFails) {
  for (std::optional<std::string> value :
       {std::optional<std::string>(), std::optional(std::string())}) {
    test::ScopedEnv env("APPDATA", value);
    test::ScopedEnv home("HOME", std::nullopt);  // Linux's own place for .minecraft otherwise
    Result<std::string> dir = minecraftModsDir();
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().text(), "variable APPDATA introuvable");
  }
}

// The destination must be the mods folder, one "\", then elements none of which is "." or "..",
// with the mods folder's own volume name and nothing that reads as another one.
void expectInside(std::string_view mods, std::string_view dest, std::string_view input) {
  ASSERT_GT(dest.size(), mods.size() + 1) << input;
  ASSERT_EQ(dest.substr(0, mods.size()), mods) << input;
  ASSERT_EQ(dest[mods.size()], '\\') << input;
  EXPECT_EQ(winpath::volumeName(dest), winpath::volumeName(mods)) << input;
  std::string_view tail = dest.substr(mods.size() + 1);
  std::size_t start = 0;
  while (start <= tail.size()) {
    std::size_t end = tail.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = tail.size();
    std::string_view element = tail.substr(start, end - start);
    EXPECT_FALSE(element.empty() || element == "." || element == "..") << input;
    start = end + 1;
  }
}

TEST(SafeRelativePath, AcceptedPathsAndTheirDestinations) {
  struct Case {
    std::string_view in;
    std::string_view cleaned;
    std::string_view underMods;  // the destination is the mods folder, "\" and this
  };
  const Case cases[] = {
      {"a.jar", "a.jar", "a.jar"},
      {"mods/a.jar", R"(mods\a.jar)", R"(mods\a.jar)"},
      {"./a.jar", "a.jar", "a.jar"},
      {"a//b.jar", R"(a\b.jar)", R"(a\b.jar)"},
      {"sub/../a.jar", "a.jar", "a.jar"},
      {"sub/", "sub", "sub"},
      // Rooted but not absolute: the root goes in the join.
      {"/x.jar", R"(\x.jar)", "x.jar"},
      {R"(\x.jar)", R"(\x.jar)", "x.jar"},
      {"/../x.jar", R"(\x.jar)", "x.jar"},
      // A drive without a root is not absolute.
      {"C:x.jar", "C:x.jar", "C:x.jar"},
      {"C:", "C:.", "C:."},
      {R"(C:..\x.jar)", R"(C:..\x.jar)", R"(C:..\x.jar)"},  // "C:.." is a plain name below
      // The prefixes that guard the cleaning go away in the join.
      {"x/../C:y.jar", R"(.\C:y.jar)", "C:y.jar"},
      {R"(/x/../??/y.jar)", R"(\.\??\y.jar)", R"(??\y.jar)"},
      // A device path with one leading separator and no root.
      {R"(\??\x)", R"(\??\x.)", R"(??\x.)"},
      {".hidden", ".hidden", ".hidden"},
      {"a..b", "a..b", "a..b"},
  };
  for (const Case& c : cases) {
    Result<std::string> rel = safeRelativePath(c.in);
    ASSERT_THAT(rel, test::IsOk()) << c.in;
    EXPECT_EQ(*rel, c.cleaned) << c.in;
    EXPECT_EQ(destinationPath(kMods, *rel), std::string(kMods) + "\\" + std::string(c.underMods))
        << c.in;
    expectInside(kMods, destinationPath(kMods, *rel), c.in);
    EXPECT_EQ(destinationPath(kRelativeMods, *rel),
              std::string(kRelativeMods) + "\\" + std::string(c.underMods))
        << c.in;
  }
}

TEST(SafeRelativePath, Refused) {
  const std::string_view dangerous[] = {
      "../a.jar",
      R"(..\a.jar)",
      "sub/../../a.jar",
      "..",
      "..foo.jar",
      "...",
      ".",
      "./",
      "sub/..",
      // These clean to a path with a drive or device name that is neither absolute nor starts
      // with "..", yet under the mods folder they climb out of it or name the folder itself.
      R"(C:..\..\..\evil.jar)",
      R"(a:..\..)",
      R"(/:..\..\..\x)",
      R"(\??\.)",
      R"(/??/.)",
      "/",
      R"(\)",
      "/./",
  };
  const std::string_view forbidden[] = {
      R"(C:\x.jar)",
      "C:/x.jar",
      "c:/x.jar",
      "//server/share/x.jar",
      R"(\\server\share\x.jar)",
      "//h",
      R"(\\h\s)",
      R"(\\.\COM1)",
      R"(\\?\C:\x)",
      R"(\??\C:\x)",
      R"(\\.\UNC\h\s\x)",
      R"(\:\x)",
      "/x/../:/y",  // rooted, then cleaned to the drive "\:" with a root
  };
  for (std::string_view p : dangerous) {
    Result<std::string> rel = safeRelativePath(p);
    ASSERT_FALSE(rel) << p << " accepted as " << *rel;
    EXPECT_EQ(rel.error().text(), "chemin dangereux dans manifest: " + std::string(p));
  }
  for (std::string_view p : forbidden) {
    Result<std::string> rel = safeRelativePath(p);
    ASSERT_FALSE(rel) << p << " accepted as " << *rel;
    EXPECT_EQ(rel.error().text(), "chemin interdit dans manifest: " + std::string(p));
  }
}

// The drive is the first character and a colon, whatever the character's length in UTF-8; a byte
// that begins no well-formed sequence counts as one character.
TEST(SafeRelativePath, DriveOfAnyFirstCharacter) {
  struct Case {
    std::string_view in;
    std::optional<std::string_view> cleaned;  // nullopt: refused as forbidden
  };
  const Case cases[] = {
      {"\xC3\xA9:/x.jar", std::nullopt},  // é:/x.jar
      {"\xC3\xA9:\\x.jar", std::nullopt},
      {"\xF0\x9F\x98\x80:/x.jar", std::nullopt},  // U+1F600
      {"\xE9:/x.jar", std::nullopt},              // é in Latin-1: one byte, one character
      {"\xC3\xA9:x.jar", "\xC3\xA9:x.jar"},       // a drive without a root
      {"\xC3\xA9:", "\xC3\xA9:."},
      {"\xC3\xA9x:/y.jar",
       ".\\\xC3\xA9x:\\y.jar"},                    // not a drive: the colon is the third character
      {"\xC0\x80:/x.jar", ".\\\xC0\x80:\\x.jar"},  // overlong: two characters
  };
  for (const Case& c : cases) {
    Result<std::string> rel = safeRelativePath(c.in);
    if (!c.cleaned) {
      ASSERT_FALSE(rel) << c.in << " accepted as " << *rel;
      EXPECT_EQ(rel.error().text(), "chemin interdit dans manifest: " + std::string(c.in));
      continue;
    }
    ASSERT_THAT(rel, test::IsOk()) << c.in;
    EXPECT_EQ(*rel, *c.cleaned) << c.in;
    expectInside(kMods, destinationPath(kMods, *rel), c.in);
  }
}

TEST(SafeRelativePath, HostileBytesGiveACleanAnswer) {
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "d/";
  std::string up;
  for (int i = 0; i < 5000; ++i) up += "../";

  const std::string accepted[] = {
      std::string("a\0b.jar", 7), "\xff\xfe/../x.jar", "\xc3/\x80.jar",          deep + "x.jar",
      deep + up + "x.jar",        "/" + up + "x.jar",  std::string(100000, 'a'),
  };
  for (const std::string& p : accepted) {
    Result<std::string> rel = safeRelativePath(p);
    ASSERT_TRUE(rel) << rel.error().text().substr(0, 80);
    expectInside(kMods, destinationPath(kMods, *rel), p.substr(0, 80));
  }

  const std::string refused[] = {
      std::string("..\0/x", 5), "\xff:..\\..\\..",        deep + up + "../x.jar",
      std::string(100000, '/'), std::string(100000, '.'),
  };
  for (const std::string& p : refused) {
    Result<std::string> rel = safeRelativePath(p);
    ASSERT_FALSE(rel) << p.substr(0, 80);
    // The path is quoted whole, bytes as they are.
    EXPECT_TRUE(rel.error().text().ends_with(": " + p));
  }
}

}  // namespace
}  // namespace tessaril
