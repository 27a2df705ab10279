// The system's own text for a Windows error code or HRESULT, the one place that asks Windows for
// it. Windows only.
#pragma once

#include <optional>
#include <string>

namespace tessaril::sys {

// The system's text, in English whatever the language of the user's Windows (a system without
// the English texts gives its own language rather than nothing), without the line break Windows
// ends it with; nothing when the system has no text for the code.
std::optional<std::string> systemText(unsigned long code);

// systemText, or "0x%08lx" of the code when the system has none.
std::string systemMessage(unsigned long code);

}  // namespace tessaril::sys
