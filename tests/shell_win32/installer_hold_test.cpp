// The runtime installer is held open with read sharing only from its signature check until it
// has started or been removed. Runs with the stand-in WebView2Loader.dll beside it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "check/win32/webview_runtime.hpp"
#include "sys/win32/utf16.hpp"

namespace tessaril::check {
namespace {

std::wstring tempPath(const wchar_t* name) {
  wchar_t temp[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  return std::wstring(temp, n) + name + std::to_wstring(GetCurrentProcessId()) + L".exe";
}

// Whether another program could write to the file, or move it away.
bool writable(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}
bool movable(const std::wstring& path) {
  std::wstring away = path + L".moved";
  if (!MoveFileW(path.c_str(), away.c_str())) return false;
  MoveFileW(away.c_str(), path.c_str());
  return true;
}
bool readable(const std::wstring& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

std::wstring systemProgram(const wchar_t* name) {
  wchar_t folder[MAX_PATH];
  UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  return std::wstring(folder, n) + L"\\" + name;
}

TEST(InstallerHold, LastsFromTheSignatureCheckUntilTheRemoval) {
  const std::wstring path = tempPath(L"tessaril-unsigned-");
  ASSERT_TRUE(CopyFileW(systemProgram(L"hostname.exe").c_str(), path.c_str(), FALSE));
  const std::string narrowPath = sys::narrow(path);
  {
    WindowsPlatform platform;
    ASSERT_TRUE(writable(path));
    Status verified = platform.verifyMicrosoftSignature(narrowPath);
    ASSERT_FALSE(verified);  // nobody signed this copy
    EXPECT_TRUE(verified.error().text().starts_with("verify " + narrowPath + ": "))
        << verified.error().text();
    EXPECT_FALSE(writable(path));
    EXPECT_FALSE(movable(path));
    EXPECT_TRUE(readable(path));
    ASSERT_TRUE(platform.removeFile(narrowPath));
  }
  EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(InstallerHold, LetsTheCheckedProgramStartAndEndsOnceItHas) {
  const std::wstring path = tempPath(L"tessaril-program-");
  ASSERT_TRUE(CopyFileW(systemProgram(L"hostname.exe").c_str(), path.c_str(), FALSE));
  const std::string narrowPath = sys::narrow(path);
  WindowsPlatform platform;
  (void)platform.verifyMicrosoftSignature(narrowPath);
  EXPECT_FALSE(writable(path));
  Result<std::uint32_t> code = platform.runAndWait(narrowPath);
  ASSERT_TRUE(code) << code.error().text();
  EXPECT_EQ(*code, 0u);
  EXPECT_TRUE(writable(path));
  EXPECT_TRUE(platform.removeFile(narrowPath));
  EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace tessaril::check
