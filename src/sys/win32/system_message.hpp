// The system's own text for a Windows error code or HRESULT. Windows only.
#pragma once

#include <string>

namespace tessaril::sys {

// The message in the user's language, trailing line breaks removed; "0x%08lx" of the code when
// the system has no text for it.
std::string systemMessage(unsigned long code);

}  // namespace tessaril::sys
