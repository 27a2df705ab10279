#include "sys/password.hpp"

#include <windows.h>

#include <string>

#include "sys/win32/utf16.hpp"

namespace tessaril::sys {
namespace {

Result<std::string> readFileLine(HANDLE in) {
  std::string line;
  for (;;) {
    char c;
    DWORD got = 0;
    if (!ReadFile(in, &c, 1, &got, nullptr) || got == 0) {
      if (line.empty()) return Error("read password: end of input");
      break;
    }
    if (c == '\n') break;
    line += c;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

Result<std::string> readPassword(std::string_view prompt) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved = 0;
  if (in == INVALID_HANDLE_VALUE || in == nullptr) return Error("read password: no input");
  if (!GetConsoleMode(in, &saved)) return readFileLine(in);

  // A console: read wide characters with echo off, so any password the user can type arrives
  // as UTF-8, the same bytes as on Linux.
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  if (const auto wide = widen(prompt)) {
    DWORD written = 0;
    WriteConsoleW(err, wide->data(), static_cast<DWORD>(wide->size()), &written, nullptr);
  }
  SetConsoleMode(in, (saved | ENABLE_LINE_INPUT) & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  std::wstring line;
  for (;;) {
    wchar_t c;
    DWORD got = 0;
    if (!ReadConsoleW(in, &c, 1, &got, nullptr) || got == 0) break;
    if (c == L'\n') break;
    if (c != L'\r') line += c;
  }
  SetConsoleMode(in, saved);
  DWORD written = 0;
  WriteConsoleW(err, L"\r\n", 2, &written, nullptr);
  std::string out = narrow(line);
  SecureZeroMemory(line.data(), line.size() * sizeof(wchar_t));
  return out;
}

}  // namespace tessaril::sys
