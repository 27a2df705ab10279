#include "sys/win32/system_message.hpp"

#include <windows.h>

#include <cstdio>

#include "sys/win32/utf16.hpp"

namespace tessaril::sys {

// English: the texts around these reasons are English ("open", "read", the shell's boxes), and an
// English reason is also the one a pack admin can search for; a third language in the middle of a
// message helps nobody.
std::optional<std::string> systemText(unsigned long code) {
  constexpr DWORD flags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  for (const DWORD lang :
       {static_cast<DWORD>(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)), static_cast<DWORD>(0)}) {
    LPWSTR buffer = nullptr;
    const DWORD n =
        FormatMessageW(flags, nullptr, code, lang, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::wstring text(buffer ? buffer : L"", buffer ? n : 0);
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
      text.pop_back();
    }
    if (!text.empty()) return narrow(text);
  }
  return std::nullopt;
}

std::string systemMessage(unsigned long code) {
  if (auto text = systemText(code)) return *text;
  char number[16];
  std::snprintf(number, sizeof number, "0x%08lx", code);
  return number;
}

}  // namespace tessaril::sys
