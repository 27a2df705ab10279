// The real tessaril.exe under Wine, with the project's stand-in WebView2Loader.dll beside it:
// the runtime check as the user meets it, driven through its message boxes. Needs a display.
#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <tlhelp32.h>
// clang-format on

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/http_server.hpp"
#include "windows_ui.hpp"

namespace tessaril {
namespace {

using namespace tessaril::test;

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

std::optional<std::wstring> environmentVariable(const wchar_t* name) {
  wchar_t value[MAX_PATH + 1];
  DWORD n = GetEnvironmentVariableW(name, value, MAX_PATH + 1);
  if (n == 0 || n > MAX_PATH) return std::nullopt;
  return std::wstring(value, n);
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

// The installer's folders in the temporary folder: "tessaril-" and sixteen hexadecimal digits.
std::set<std::wstring> installerFolders() {
  std::set<std::wstring> found;
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((tempFolder() + L"tessaril-*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return found;
  do {
    const std::wstring name = entry.cFileName;
    if (name.size() == 25 && name.find_first_not_of(L"0123456789abcdef", 9) == std::wstring::npos) {
      found.insert(name);
    }
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return found;
}

// The libraries process `id` has loaded, by lower-case file name, with the path each came from.
std::vector<std::pair<std::wstring, std::wstring>> modulesOf(DWORD id) {
  std::vector<std::pair<std::wstring, std::wstring>> modules;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, id);
  if (snapshot == INVALID_HANDLE_VALUE) return modules;
  MODULEENTRY32W module{};
  module.dwSize = sizeof module;
  for (BOOL more = Module32FirstW(snapshot, &module); more;
       more = Module32NextW(snapshot, &module)) {
    std::wstring name = module.szModule;
    CharLowerW(name.data());
    modules.emplace_back(name, module.szExePath);
  }
  CloseHandle(snapshot);
  return modules;
}

std::wstring systemFolder() {
  wchar_t folder[MAX_PATH];
  const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
  return std::wstring(folder, n);
}

bool sameText(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_EQUAL;
}

// The program and the stand-in loader in a folder of their own, as a player would unpack them.
class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = tempFolder() + L"tessaril-program-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder_.c_str(), nullptr);
    // A temporary folder of the test's own, for itself and the program it starts: whatever else
    // runs in the prefix (another checkout's tests, say) may make installer folders meanwhile.
    ASSERT_TRUE(CreateDirectoryW(privateTemp().c_str(), nullptr) ||
                GetLastError() == ERROR_ALREADY_EXISTS);
    for (const wchar_t* name : {L"TMP", L"TEMP"})
      SetEnvironmentVariableW(name, privateTemp().c_str());
    ASSERT_TRUE(CopyFileW(besideThisProgram(L"..\\tessaril.exe").c_str(), exe().c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(besideThisProgram(L"loader-stand-in\\WebView2Loader.dll").c_str(),
                          (folder_ + L"\\WebView2Loader.dll").c_str(), FALSE));
    DeleteFileW(installer().c_str());
  }
  void TearDown() override {
    DeleteFileW(exe().c_str());
    DeleteFileW((folder_ + L"\\tessaril_installer_test.exe").c_str());
    DeleteFileW((folder_ + L"\\WebView2Loader.dll").c_str());
    DeleteFileW(installer().c_str());
    for (const auto& [name, value] : sharedTemp_)
      SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
    RemoveDirectoryW(privateTemp().c_str());
    RemoveDirectoryW(folder_.c_str());
  }
  std::wstring privateTemp() const { return folder_ + L"\\temp"; }
  std::wstring exe() const { return folder_ + L"\\tessaril.exe"; }
  // The test build whose installer address comes from the environment, in the same folder.
  std::wstring testBuild() {
    std::wstring path = folder_ + L"\\tessaril_installer_test.exe";
    CopyFileW(besideThisProgram(L"tessaril_installer_test.exe").c_str(), path.c_str(), FALSE);
    return path;
  }
  static std::wstring installer() { return tempFolder() + L"MicrosoftEdgeWebview2Setup.exe"; }
  // No runtime installed, and `bytes` served as its installer at the test build's address.
  static void offerInstaller(test::HttpServer& server, const std::string& bytes) {
    server.routes().Get("/MicrosoftEdgeWebview2Setup.exe",
                        [&bytes](const httplib::Request&, httplib::Response& res) {
                          res.set_content(bytes, "application/octet-stream");
                        });
    server.start();
    SetEnvironmentVariableW(L"TESSARIL_STAND_IN_WEBVIEW2_VERSION", nullptr);
    std::string url = server.url("/MicrosoftEdgeWebview2Setup.exe");
    SetEnvironmentVariableW(L"TESSARIL_TEST_INSTALLER_URL",
                            std::wstring(url.begin(), url.end()).c_str());
  }

  std::wstring folder_;
  const std::vector<std::pair<const wchar_t*, std::optional<std::wstring>>> sharedTemp_ = {
      {L"TMP", environmentVariable(L"TMP")}, {L"TEMP", environmentVariable(L"TEMP")}};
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
  offerInstaller(server, unsigned_);
  const std::set<std::wstring> before = installerFolders();
  Started p = start(testBuild());
  ASSERT_NE(p.process, nullptr);
  HWND prompt = waitForWindow(p.id, L"Missing Requirements", L"#32770");
  ASSERT_NE(prompt, nullptr) << (finish(p, std::chrono::seconds(1)), p.output);
  pressButton(prompt, IDOK);

  HWND box = waitForWindow(p.id, L"Error", L"#32770");
  ASSERT_NE(box, nullptr) << (finish(p, std::chrono::seconds(1)), p.output);
  EXPECT_EQ(server.requests().size(), 1u);
  // In a folder of its own under the temporary folder, under the installer's name.
  const std::string text = narrow(boxText(box));
  const std::string prefix = "verify " + narrow(tempFolder()) + "tessaril-";
  const std::string name = "\\MicrosoftEdgeWebview2Setup.exe: ";
  ASSERT_TRUE(text.starts_with(prefix)) << text;
  EXPECT_EQ(text.find(name), prefix.size() + 16) << text;
  EXPECT_GT(text.size(), prefix.size() + 16 + name.size()) << text;
  EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr);
  // Removed, with its folder, before the user is told.
  EXPECT_EQ(installerFolders(), before);
  pressButton(box, IDOK);
  EXPECT_EQ(finish(p), std::optional<DWORD>(0));
  EXPECT_EQ(p.output, "Error: " + text + "\r\n");
  EXPECT_EQ(installerFolders(), before);
  EXPECT_FALSE(exists(installer()));
  EXPECT_TRUE(windowsOf(p.id, L"Tessaril", nullptr).empty());
}

// Windows looks for a library in the program's own folder first. Copies of a library that leaves
// a mark when loaded are planted there under the names of the system libraries the program uses
// on the way to the installer's check; an ordinary program in the same folder shows that the
// system does load them (Wine is told to prefer them, as Windows would: TESSARIL_WINE_NATIVE_FIRST
// in windows_tests.cmake), and the real program takes its own from the system folder and its
// loader from its own folder, by full path.
TEST_F(Program, TakesSystemLibrariesFromTheSystemFolderOnly) {
  // Not version.dll, which the program also loads on first use only: Wine's own user32 imports it
  // before main, through the search a planted copy would win (Windows' user32 does not).
  const std::vector<std::wstring> planted = {L"wintrust.dll", L"crypt32.dll", L"bcrypt.dll",
                                             L"dwmapi.dll"};
  // Everything this test puts beside the program goes again, whatever happens.
  struct Cleanup {
    std::vector<std::wstring> files;
    ~Cleanup() {
      for (const std::wstring& file : files) DeleteFileW(file.c_str());
    }
  } cleanup{{folder_ + L"\\plain_importer.exe"}};
  for (const std::wstring& name : planted) {
    cleanup.files.push_back(folder_ + L"\\" + name);
    cleanup.files.push_back(folder_ + L"\\" + name + L".loaded");
    ASSERT_TRUE(CopyFileW(besideThisProgram(L"planted_library.dll").c_str(),
                          (folder_ + L"\\" + name).c_str(), FALSE));
  }

  const std::wstring plain = folder_ + L"\\plain_importer.exe";
  ASSERT_TRUE(CopyFileW(besideThisProgram(L"plain_importer.exe").c_str(), plain.c_str(), FALSE));
  Started control = start(plain);
  ASSERT_NE(control.process, nullptr);
  finish(control);
  ASSERT_TRUE(exists(folder_ + L"\\wintrust.dll.loaded"))
      << "the planted library was not loaded by an ordinary program: this test shows nothing";
  DeleteFileW((folder_ + L"\\wintrust.dll.loaded").c_str());

  // The real program (its test build, for the installer's address) through the download and the
  // signature check, stopped at the error box while its libraries are looked at.
  const std::string unsigned_ = readAll(besideThisProgram(L"plain_importer.exe"));
  test::HttpServer server;
  offerInstaller(server, unsigned_);
  const std::wstring program = testBuild();
  Started p = start(program);
  ASSERT_NE(p.process, nullptr);
  HWND prompt = waitForWindow(p.id, L"Missing Requirements", L"#32770");
  ASSERT_NE(prompt, nullptr) << (finish(p, std::chrono::seconds(1)), p.output);
  pressButton(prompt, IDOK);
  HWND box = waitForWindow(p.id, L"Error", L"#32770");
  ASSERT_NE(box, nullptr) << (finish(p, std::chrono::seconds(1)), p.output);

  const auto modules = modulesOf(p.id);
  std::set<std::wstring> seen;
  for (const auto& [name, path] : modules) {
    SCOPED_TRACE(narrow(path));
    seen.insert(name);
    const std::wstring folder = path.substr(0, path.find_last_of(L"\\"));
    if (name == L"webview2loader.dll") {
      EXPECT_TRUE(sameText(folder, folder_));
    } else if (name != L"tessaril_installer_test.exe") {
      EXPECT_FALSE(sameText(folder, folder_)) << "taken from beside the program";
    }
  }
  for (const wchar_t* used :
       {L"wintrust.dll", L"crypt32.dll", L"bcrypt.dll", L"webview2loader.dll"}) {
    EXPECT_TRUE(seen.contains(used)) << narrow(used) << " was not loaded: the case shows nothing";
  }
  for (const auto& [name, path] : modules) {
    if (name == L"wintrust.dll") {
      EXPECT_TRUE(sameText(path.substr(0, path.find_last_of(L"\\")), systemFolder()))
          << narrow(path);
    }
  }
  pressButton(box, IDOK);
  EXPECT_EQ(finish(p), std::optional<DWORD>(0));
  for (const std::wstring& name : planted) {
    EXPECT_FALSE(exists(folder_ + L"\\" + name + L".loaded")) << narrow(name);
  }
}

}  // namespace
}  // namespace tessaril
