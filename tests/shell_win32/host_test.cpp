// The shell's outcomes that end the process, seen from outside: shell_host (the shell's run with
// a stand-in web view) started as a program of its own. Needs a display.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "shell/win32/shell_win32.hpp"
#include "windows_ui.hpp"

namespace tessaril::shell::win32 {
namespace {

using namespace tessaril::test;

std::wstring besideThisProgram(const wchar_t* name) {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, n);
  return folder.substr(0, folder.find_last_of(L"\\/") + 1) + name;
}

std::wstring host() {
  return besideThisProgram(L"shell_win32_host.exe");
}

TEST(ShellProcess, ClosingExitsWithStatusZeroAtOnceWhileAnOperationRuns) {
  std::wstring name = L"Local\\tessaril-host-" + std::to_wstring(GetCurrentProcessId());
  HANDLE running = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
  SetEnvironmentVariableW(L"TESSARIL_HOST_RUNNING", name.c_str());
  Started p = start(host(), L"close");
  ASSERT_NE(p.process, nullptr);
  HWND window = waitForWindow(p.id, L"Tessaril", kWindowClass);
  ASSERT_NE(window, nullptr);
  ASSERT_EQ(WaitForSingleObject(running, 120000), WAIT_OBJECT_0) << "the operation never ran";
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(finish(p), std::optional<DWORD>(0)) << p.output;
  CloseHandle(running);
}

TEST(ShellProcess, StartUpFailuresEndWithStatusOneAndNoWindow) {
  struct Case {
    const wchar_t* mode;
    std::string said;
  };
  const Case cases[] = {
      {L"fail", "the stand-in refused"},  // the web view cannot be created
      {L"no-index", "index.html"},
      {L"bad-bind", "not a name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.mode));
    Started p = start(host(), c.mode);
    ASSERT_NE(p.process, nullptr);
    bool seen = false;
    while (WaitForSingleObject(p.process, 10) == WAIT_TIMEOUT) {
      seen = seen || anyVisibleWindow(p.id);
    }
    EXPECT_FALSE(seen);
    EXPECT_EQ(finish(p), std::optional<DWORD>(1));
    EXPECT_NE(p.output.find(c.said), std::string::npos) << p.output;
  }
}

TEST(ShellProcess, AnEndedBrowserProcessShowsTheErrorBoxThenExitsWithMinusOne) {
  Started p = start(host(), L"crash");
  ASSERT_NE(p.process, nullptr);
  HWND box = waitForWindow(p.id, L"Error", L"#32770");
  ASSERT_NE(box, nullptr) << (finish(p, std::chrono::seconds(1)), p.output);
  EXPECT_EQ(narrow(boxText(box)),
            "The WebView2 process crashed and the application needs to be restarted.");
  HWND owner = GetWindow(box, GW_OWNER);
  wchar_t ownerClass[64] = {};
  GetClassNameW(owner, ownerClass, 64);
  EXPECT_STREQ(ownerClass, kWindowClass);
  // The box waits for the user: the process is still there.
  EXPECT_EQ(WaitForSingleObject(p.process, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  pressButton(box, IDOK);
  EXPECT_EQ(finish(p), std::optional<DWORD>(0xFFFFFFFFu)) << p.output;
}

TEST(ShellProcess, KeepsWebDataUnderAppDataNamedLikeTheExecutable) {
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  std::wstring folder =
      std::wstring(temp) + L"tessaril-appdata-" + std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(folder.c_str(), nullptr);
  SetEnvironmentVariableW(L"APPDATA", folder.c_str());
  Started p = start(host(), L"folder");
  ASSERT_NE(p.process, nullptr);
  HWND window = waitForWindow(p.id, L"Tessaril", kWindowClass);
  ASSERT_NE(window, nullptr);
  PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(finish(p), std::optional<DWORD>(0));
  // Standard output is in text mode: the line ends in CR LF.
  EXPECT_EQ(p.output, narrow(folder) + "\\shell_win32_host.exe\r\n");
  RemoveDirectoryW(folder.c_str());
}

TEST(ShellProcess, AnAppDataThatIsMissingOrAFileEndsWithStatusOne) {
  wchar_t temp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, temp);
  std::wstring file =
      std::wstring(temp) + L"tessaril-appdata-file-" + std::to_wstring(GetCurrentProcessId());
  CloseHandle(CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  for (const wchar_t* appData : {static_cast<const wchar_t*>(nullptr), file.c_str()}) {
    SetEnvironmentVariableW(L"APPDATA", appData);
    Started p = start(host(), L"folder");
    ASSERT_NE(p.process, nullptr);
    bool seen = false;
    while (WaitForSingleObject(p.process, 10) == WAIT_TIMEOUT) {
      seen = seen || anyVisibleWindow(p.id);
    }
    EXPECT_FALSE(seen);
    EXPECT_EQ(finish(p), std::optional<DWORD>(1)) << p.output;
  }
  DeleteFileW(file.c_str());
}

}  // namespace
}  // namespace tessaril::shell::win32
