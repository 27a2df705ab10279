// Built into the core library on Windows only.
#include "check/win32/webview_runtime.hpp"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
#include <objbase.h>
#include <shellapi.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "check/download.hpp"
#include "check/win32/installer_trust.hpp"
#include "check/win32/webview2_loader.hpp"
#include "fs/file.hpp"
#include "fs/file_win32.hpp"
#include "sys/win32/private_security.hpp"
#include "sys/win32/system_message.hpp"
#include "sys/win32/utf16.hpp"

namespace tessaril::check {
namespace {

using fs::win32::platformError;

std::string lastErrorText() {
  return sys::systemMessage(GetLastError());
}

// ERROR_ELEVATION_REQUIRED, which not every set of SDK headers defines.
constexpr DWORD kElevationRequired = 740;

// A path the wide API takes, or the file layer's refusal of it.
Result<std::wstring> systemPath(std::string_view op, std::string_view path) {
  auto sys = fs::win32::systemPath(path);
  if (sys.error != 0) return platformError(op, path, sys.error);
  return std::move(sys.wide);
}

std::wstring folderOf(const std::wstring& path) {
  return path.substr(0, path.find_last_of(L"\\/"));
}

}  // namespace

Result<std::optional<std::string>> WindowsPlatform::installedRuntimeVersion() {
  auto loader = webView2Loader();
  if (!loader) return loader.error();
  LPWSTR version = nullptr;
  HRESULT hr = (*loader)->getAvailableBrowserVersionString(nullptr, &version);
  // Older loaders report a missing runtime as an error, newer ones as success with no version.
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return std::optional<std::string>();
  if (FAILED(hr)) {
    return Error("GetAvailableCoreWebView2BrowserVersionString: " +
                 sys::systemMessage(static_cast<DWORD>(hr)));
  }
  if (!version) return std::optional<std::string>();
  std::string text = sys::narrow(version);
  CoTaskMemFree(version);
  return std::optional<std::string>(std::move(text));
}

Result<int> WindowsPlatform::compareVersions(std::string_view a, std::string_view b) {
  auto loader = webView2Loader();
  if (!loader) return loader.error();
  const auto wideA = sys::widen(a), wideB = sys::widen(b);
  if (!wideA || !wideB)
    return errorf("CompareBrowserVersions: \"%s\" or \"%s\" is not UTF-8", a, b);
  int order = 0;
  HRESULT hr = (*loader)->compareBrowserVersions(wideA->c_str(), wideB->c_str(), &order);
  if (FAILED(hr)) {
    return Error("CompareBrowserVersions: " + sys::systemMessage(static_cast<DWORD>(hr)));
  }
  return order;
}

Answer WindowsPlatform::showBox(const Box& box) {
  UINT type = (box.buttons == Buttons::OkCancel ? MB_OKCANCEL : MB_OK) |
              (box.icon == Icon::Error ? MB_ICONERROR : 0u);
  int answer = MessageBoxW(nullptr, sys::widenForDisplay(box.text).c_str(),
                           sys::widenForDisplay(box.title).c_str(), type);
  return answer == IDOK ? Answer::Ok : Answer::Cancel;
}

WindowsPlatform::~WindowsPlatform() {
  release();
}

void WindowsPlatform::release() {
  if (installer_) CloseHandle(installer_);
  installer_ = nullptr;
}

Result<std::string> WindowsPlatform::makeInstallerFolder() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH) return Error("GetTempPath: " + lastErrorText());
  std::wstring temp(buffer, n);
  if (temp.back() != L'\\') temp += L'\\';
  auto security = sys::PrivateSecurity::forCurrentUser();
  if (!security) return security.error();
  SECURITY_ATTRIBUTES attributes = security->attributes();
  // A name nobody can guess, and a folder this call makes: one that is already there, whoever
  // made it, is never taken.
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char random[8];
    if (BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
      return Error("BCryptGenRandom failed");
    }
    wchar_t name[32];
    std::swprintf(name, 32, L"tessaril-%02x%02x%02x%02x%02x%02x%02x%02x", random[0], random[1],
                  random[2], random[3], random[4], random[5], random[6], random[7]);
    const std::wstring folder = temp + name;
    if (CreateDirectoryW(folder.c_str(), &attributes)) return sys::narrow(folder);
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      return platformError("mkdir", sys::narrow(folder), GetLastError());
    }
  }
  return platformError("mkdir", sys::narrow(temp) + "tessaril-*", ERROR_ALREADY_EXISTS);
}

Status WindowsPlatform::download(std::string_view url, std::string_view path) {
  release();
  auto wide = systemPath("open", path);
  if (!wide) return wide.error();
  // Made by this call (nothing planted at the name is ever used) and written through a handle
  // that lets other programs read the file but neither write, rename nor remove it.
  HANDLE file = CreateFileW(wide->c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return platformError("open", path, GetLastError());
  installer_ = file;
  Status got = downloadTo(
      url,
      [&](std::span<const std::byte> block) -> Status {
        std::size_t done = 0;
        while (done < block.size()) {
          DWORD n = 0;
          const DWORD chunk =
              static_cast<DWORD>(std::min<std::size_t>(block.size() - done, 1u << 30));
          if (!WriteFile(file, block.data() + done, chunk, &n, nullptr)) {
            return platformError("write", path, GetLastError());
          }
          if (n == 0) return Error("short write");
          done += n;
        }
        return {};
      },
      kInstallerDownloadTimeout);
  if (!got) return got;
  // Windows starts no program that is open for writing: the writing handle gives way to a
  // read-only one with the same sharing. Nothing slips in between unseen: a program that opened
  // the file for writing meanwhile makes this open fail, and what it may have written and closed
  // is what the check then sees.
  release();
  HANDLE held = CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (held == INVALID_HANDLE_VALUE) return platformError("open", path, GetLastError());
  installer_ = held;
  return {};
}

Status WindowsPlatform::verifyInstaller(std::string_view path) {
  if (installer_ == nullptr) {
    // Not downloaded by this object: held from here on, the same way.
    auto wide = systemPath("open", path);
    if (!wide) return wide.error();
    HANDLE held = CreateFileW(wide->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) return platformError("open", path, GetLastError());
    installer_ = held;
  }
  return verifyInstallerFile(installer_, path);
}

Result<std::uint32_t> WindowsPlatform::runAndWait(std::string_view path) {
  auto wide = systemPath("start", path);
  if (!wide) return wide.error();
  const std::wstring& program = *wide;
  const std::wstring folder = folderOf(program);
  std::wstring commandLine = L"\"" + program + L"\"";  // the program's own name, nothing more
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION created{};
  HANDLE process = nullptr;
  // Its own folder as the current one: nothing else lies there.
  if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                     folder.c_str(), &startup, &created)) {
    CloseHandle(created.hThread);
    process = created.hProcess;
  } else if (GetLastError() == kElevationRequired) {
    // An installer that asks for administrator rights can only be started through the shell,
    // which shows the elevation prompt. The shell may hand the start to COM objects, so COM
    // comes first on this thread (already there in another mode is fine too).
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    info.lpFile = program.c_str();
    info.lpDirectory = folder.c_str();
    info.nShow = SW_SHOWNORMAL;
    const bool started = ShellExecuteExW(&info) && info.hProcess;
    const DWORD code = started ? 0 : GetLastError();
    if (SUCCEEDED(com)) CoUninitialize();
    if (!started) return errorf("start %s: %s", path, sys::systemMessage(code));
    process = info.hProcess;
  } else {
    return errorf("start %s: %s", path, lastErrorText());
  }
  // Started: the image is mapped, and the system keeps the file from changing from now on.
  release();

  DWORD exitCode = 0;
  bool ok = WaitForSingleObject(process, INFINITE) == WAIT_OBJECT_0 &&
            GetExitCodeProcess(process, &exitCode);
  std::string failure = ok ? std::string() : lastErrorText();
  CloseHandle(process);
  if (!ok) return errorf("wait %s: %s", path, failure);
  return static_cast<std::uint32_t>(exitCode);
}

Status WindowsPlatform::removeFile(std::string_view path) {
  release();
  Status st = fs::remove(path);
  if (!st && fs::isNotExist(st.error())) return {};
  return st;
}

Status WindowsPlatform::removeFolder(std::string_view path) {
  auto wide = systemPath("remove", path);
  if (!wide) return wide.error();
  if (RemoveDirectoryW(wide->c_str())) return {};
  const DWORD code = GetLastError();
  if (fs::win32::isNotExistCode(static_cast<int>(code))) return {};
  return platformError("remove", path, code);
}

Status checkWebViewRuntime(std::string_view installerUrl) {
  WindowsPlatform platform;
  return checkRuntime(platform, installerUrl);
}

}  // namespace tessaril::check
