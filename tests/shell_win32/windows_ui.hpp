// Test helpers that drive another program's windows as a user would: start it, find its windows
// by title, read a message box's text and press its buttons.
#pragma once

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tessaril::test {

struct Started {
  HANDLE process = nullptr;
  DWORD id = 0;
  std::string output;  // filled by finish(): what the program wrote on stdout and stderr
  HANDLE outputFile = nullptr;
  std::wstring outputPath;
};

// Starts `program` with `arguments`; its stdout and stderr go to a temporary file.
Started start(const std::wstring& program, const std::wstring& arguments = L"");
// Waits for the program to end (false after `limit`) and reads its output; gives its exit code.
std::optional<DWORD> finish(Started& started,
                            std::chrono::milliseconds limit = std::chrono::seconds(120));

// The top-level windows of process `id` with this title (and class, when given).
std::vector<HWND> windowsOf(DWORD id, const std::wstring& title, const wchar_t* windowClass);
// Waits for a visible top-level window of process `id` with this title; null after `limit`.
HWND waitForWindow(DWORD id, const std::wstring& title, const wchar_t* windowClass = nullptr,
                   std::chrono::milliseconds limit = std::chrono::seconds(120));

// A message box's text, and a press of one of its buttons (IDOK, IDCANCEL).
std::wstring boxText(HWND box);
void pressButton(HWND box, int button);

// True when some top-level window of process `id` is visible.
bool anyVisibleWindow(DWORD id);

std::string narrow(const std::wstring& text);

}  // namespace tessaril::test
