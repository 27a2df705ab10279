// Texts at the boundary with the wide Windows API: UTF-8 in, and the system's own texts out.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "sys/win32/system_message.hpp"
#include "sys/win32/utf16.hpp"

namespace tessaril::sys {
namespace {

// A broken text is never silently an empty one: refused where it would name something, shown
// with U+FFFD where it is only shown.
TEST(Utf16, BrokenTextIsRefusedAsANameAndShownWithReplacementCharacters) {
  struct Case {
    const char* name;
    std::string utf8;
    std::wstring shown;
    bool valid;
  } cases[] = {
      {"empty", "", L"", true},
      {"non-ASCII", "rel\xC3\xA9 \xE6\xA8\xA1\xF0\x9F\x98\x80", L"rel\u00e9 \u6a21\U0001F600",
       true},
      {"cut at the end", "Erreur: caf\xC3", L"Erreur: caf\uFFFD", false},
      {"stray byte in the middle",
       "a\xFF"
       "b",
       L"a\uFFFDb", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(widen(c.utf8).has_value(), c.valid);
    if (c.valid) {
      EXPECT_EQ(*widen(c.utf8), c.shown);
    }
    EXPECT_EQ(widenForDisplay(c.utf8), c.shown);
  }
}

TEST(SystemMessage, TheSystemsTextWithoutItsLineBreakOrTheCode) {
  const std::string denied = systemMessage(ERROR_ACCESS_DENIED);
  EXPECT_FALSE(denied.empty());
  EXPECT_EQ(denied.find_first_of("\r\n"), std::string::npos) << denied;
  EXPECT_EQ(systemText(ERROR_ACCESS_DENIED), denied);
  EXPECT_FALSE(systemText(0x2000F00Du));
  EXPECT_EQ(systemMessage(0x2000F00Du), "0x2000f00d");
}

}  // namespace
}  // namespace tessaril::sys
