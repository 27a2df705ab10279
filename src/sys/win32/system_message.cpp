#include "sys/win32/system_message.hpp"

#include <windows.h>

#include <cstdio>

#include "sys/win32/utf16.hpp"

namespace tessaril::sys {

std::string systemMessage(unsigned long code) {
  LPWSTR buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::wstring text(buffer ? buffer : L"", n);
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.pop_back();
  }
  if (text.empty()) {
    char number[16];
    std::snprintf(number, sizeof number, "0x%08lx", code);
    return number;
  }
  return narrow(text);
}

}  // namespace tessaril::sys
