// The real tessaril.exe under Wine, with the project's stand-in WebView2Loader.dll beside it:
// the runtime check as the user meets it, driven through its message boxes. Needs a display.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "support/http_server.hpp"
#include "windows_ui.hpp"

namespace tessaril {
namespace {

using namespace tessaril::testing;

std::wstring besideThisProgram(const std::wstring& name) {
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, n);
  return folder.substr(0, folder.find_last_of(L"\\/") + 1) + name;
}

std::wstring tempFolder() {
  wchar_t temp[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, temp);
  return std::wstring(temp, n);
}

bool exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string readAll(const std::wstring& path) {
  std::string out;
  HANDLE in = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  char buffer[65536];
  DWORD n = 0;
  while (in != INVALID_HANDLE_VALUE && ReadFile(in, buffer, sizeof buffer, &n, nullptr) && n > 0) {
    out.append(buffer, n);
  }
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  return out;
}

// The program and the stand-in loader in a folder of their own, as a player would unpack them.
class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = tempFolder() + L"tessaril-program-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder_.c_str(), nullptr);
    ASSERT_TRUE(CopyFileW(besideThisProgram(L"..\\tessaril.exe").c_str(), exe().c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(besideThisProgram(L"loader-stand-in\\WebView2Loader.dll").c_str(),
                          (folder_ + L"\\WebView2Loader.dll").c_str(), FALSE));
    DeleteFileW(installer().c_str());
  }
  void TearDown() override {
    DeleteFileW(exe().c_str());
    DeleteFileW((folder_ + L"\\tessaril_installer_test.exe").c_str());
    DeleteFileW((folder_ + L"\\WebView2Loader.dll").c_str());
    RemoveDirectoryW(folder_.c_str());
  }
  std::wstring exe() const { return folder_ + L"\\tessaril.exe"; }
  // The test build whose installer address comes from the environment, in the same folder.
  std::wstring testBuild() {
    std::wstring path = folder_ + L"\\tessaril_installer_test.exe";
    CopyFileW(besideThisProgram(L"tessaril_installer_test.exe").c_str(), path.c_str(), FALSE);
    return path;
  }
  static std::wstring installer() { return tempFolder() + L"MicrosoftEdgeWebview2Setup.exe"; }

  std::wstring folder_;
};

TEST_F(Program, OffersTheRuntimeFirstAndEndsWithoutAWindowWhenDeclined) {
  struct Case {
    const wchar_t* version;  // of the installed runtime; null: none
    std::string text;
  };
  const Case cases[] = {
      {nullptr,
       "The WebView2 runtime is required. Press Ok to download and install. Note: The installer "
       "will download silently so please wait."},
      {L"93.0.961.52",
       "The WebView2 runtime needs updating. Press Ok to download and install. Note: The "
       "installer will download silently so please wait."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SetEnvironmentVariableW(L"TESSARIL_STAND_IN_WEBVIEW2_VERSION", c.version);
    Started p = start(exe());
    ASSERT_NE(p.process, nullptr);
    HWND box = waitForWindow(p.id, L"Missing Requirements", L"#32770");
    ASSERT_NE(box, nullptr) << (finish(p, std::chrono::seconds(1)), p.output);
    EXPECT_EQ(narrow(boxText(box)), c.text);
    EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr);
    EXPECT_TRUE(windowsOf(p.id, L"Tessaril", nullptr).empty());
    pressButton(box, IDCANCEL);
    EXPECT_EQ(finish(p), std::optional<DWORD>(0));
    // Standard error is in text mode: the line ends in CR LF.
    EXPECT_EQ(p.output, "Error: WebView2 runtime not installed\r\n");
    EXPECT_FALSE(exists(installer()));
  }
}

TEST_F(Program, ARecentEnoughRuntimeShowsNoBoxAndAFailedEnvironmentEndsWithStatusOne) {
  SetEnvironmentVariableW(L"TESSARIL_STAND_IN_WEBVIEW2_VERSION", L"94.0.992.31");
  Started p = start(exe());
  ASSERT_NE(p.process, nullptr);
  bool seen = false;
  while (WaitForSingleObject(p.process, 10) == WAIT_TIMEOUT) seen = seen || anyVisibleWindow(p.id);
  EXPECT_FALSE(seen);
  EXPECT_EQ(finish(p), std::optional<DWORD>(1)) << p.output;
  EXPECT_NE(p.output.find("CreateCoreWebView2EnvironmentWithOptions"), std::string::npos)
      << p.output;
}

TEST_F(Program, DownloadsTheInstallerRefusesItUnsignedAndLeavesNothingBehind) {
  // A real program, but not signed by anyone.
  const std::string unsigned_ = readAll(besideThisProgram(L"loader-stand-in\\WebView2Loader.dll"));
  test::HttpServer server;
  server.routes().Get("/MicrosoftEdgeWebview2Setup.exe",
                      [&](const httplib::Request&, httplib::Response& res) {
                        res.set_content(unsigned_, "application/octet-stream");
                      });
  server.start();
  SetEnvironmentVariableW(L"TESSARIL_STAND_IN_WEBVIEW2_VERSION", nullptr);
  std::string url = server.url("/MicrosoftEdgeWebview2Setup.exe");
  SetEnvironmentVariableW(L"TESSARIL_TEST_INSTALLER_URL",
                          std::wstring(url.begin(), url.end()).c_str());
  Started p = start(testBuild());
  ASSERT_NE(p.process, nullptr);
  HWND prompt = waitForWindow(p.id, L"Missing Requirements", L"#32770");
  ASSERT_NE(prompt, nullptr) << (finish(p, std::chrono::seconds(1)), p.output);
  pressButton(prompt, IDOK);

  HWND box = waitForWindow(p.id, L"Error", L"#32770");
  ASSERT_NE(box, nullptr) << (finish(p, std::chrono::seconds(1)), p.output);
  EXPECT_EQ(server.requests().size(), 1u);
  const std::string text = narrow(boxText(box));
  const std::string prefix = "verify " + narrow(installer()) + ": ";
  EXPECT_TRUE(text.starts_with(prefix)) << text;
  EXPECT_GT(text.size(), prefix.size()) << text;
  EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr);
  EXPECT_FALSE(exists(installer()));
  pressButton(box, IDOK);
  EXPECT_EQ(finish(p), std::optional<DWORD>(0));
  EXPECT_EQ(p.output, "Error: " + text + "\r\n");
  EXPECT_FALSE(exists(installer()));
  EXPECT_TRUE(windowsOf(p.id, L"Tessaril", nullptr).empty());
}

}  // namespace
}  // namespace tessaril
