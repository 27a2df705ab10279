// UTF-8 <-> UTF-16 at the boundary with the wide Windows API. Windows only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaril::sys {

// Strict: nullopt when the text is not valid UTF-8 (a broken sequence, a surrogate, an overlong
// form), so a bad name is refused rather than silently changed into another one.
std::optional<std::wstring> widen(std::string_view utf8);

// Lenient, for texts that are shown rather than used (a box's text, a script for the page): a
// broken sequence becomes U+FFFD, so the rest of the text still shows instead of nothing.
std::wstring widenForDisplay(std::string_view utf8);

// Lenient: an unpaired surrogate becomes U+FFFD. For texts the system hands us (error reasons,
// environment values, folder names), which need showing rather than refusing.
std::string narrow(std::wstring_view utf16);

}  // namespace tessaril::sys
