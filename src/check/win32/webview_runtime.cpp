// Built into the core library on Windows only; elsewhere this file is empty.
#if defined(_WIN32)

#include "check/win32/webview_runtime.hpp"

// clang-format off
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>
// clang-format on

#include <cstdio>
#include <string>
#include <utility>

#include "base/error.hpp"
#include "check/download.hpp"
#include "fs/file.hpp"
#include "sys/win32/system_message.hpp"
#include "sys/win32/utf16.hpp"

// The two loader functions the check needs, as the WebView2 loader documents them.
STDAPI GetAvailableCoreWebView2BrowserVersionString(PCWSTR browserExecutableFolder,
                                                    LPWSTR* versionInfo);
STDAPI CompareBrowserVersions(PCWSTR version1, PCWSTR version2, int* result);

namespace tessaril::check {
namespace {

std::wstring widen(std::string_view s) {
  return sys::widen(s).value_or(std::wstring());
}

std::string narrow(std::wstring_view s) {
  return sys::narrow(s);
}

std::string codeText(DWORD code) {
  return sys::systemMessage(code);
}

std::string lastErrorText() {
  return codeText(GetLastError());
}

// ERROR_ELEVATION_REQUIRED, which not every set of SDK headers defines.
constexpr DWORD kElevationRequired = 740;

std::wstring certificateName(PCCERT_CONTEXT cert, DWORD type, void* param) {
  wchar_t name[512];
  DWORD n = CertGetNameStringW(cert, type, 0, param, name, 512);
  return n > 1 ? std::wstring(name, n - 1) : std::wstring();
}

// WinVerifyTrust has established that the signature is valid and chains to a trusted root; what
// is left is whose it is: a certificate issued to Microsoft, under one of Microsoft's roots.
Status signerIsMicrosoft(HANDLE state, std::string_view path) {
  CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(state);
  CRYPT_PROVIDER_SGNR* signer =
      provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
  if (!signer || signer->csCertChain == 0) return errorf("verify %s: no signer found", path);
  CRYPT_PROVIDER_CERT* leaf = WTHelperGetProvCertFromChain(signer, 0);
  CRYPT_PROVIDER_CERT* root = WTHelperGetProvCertFromChain(signer, signer->csCertChain - 1);
  if (!leaf || !root) return errorf("verify %s: no signer found", path);

  std::wstring organisation =
      certificateName(leaf->pCert, CERT_NAME_ATTR_TYPE, const_cast<char*>(szOID_ORGANIZATION_NAME));
  std::wstring rootName = certificateName(root->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, nullptr);
  if (organisation != L"Microsoft Corporation" ||
      rootName.rfind(L"Microsoft Root Certificate Authority", 0) != 0) {
    return errorf("verify %s: signed by \"%s\", not by Microsoft", path, narrow(organisation));
  }
  return {};
}

}  // namespace

Result<std::optional<std::string>> WindowsPlatform::installedRuntimeVersion() {
  LPWSTR version = nullptr;
  HRESULT hr = GetAvailableCoreWebView2BrowserVersionString(nullptr, &version);
  // Older loaders report a missing runtime as an error, newer ones as success with no version.
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return std::optional<std::string>();
  if (FAILED(hr)) {
    return Error("GetAvailableCoreWebView2BrowserVersionString: " +
                 codeText(static_cast<DWORD>(hr)));
  }
  if (!version) return std::optional<std::string>();
  std::string text = narrow(version);
  CoTaskMemFree(version);
  return std::optional<std::string>(std::move(text));
}

Result<int> WindowsPlatform::compareVersions(std::string_view a, std::string_view b) {
  int order = 0;
  HRESULT hr = CompareBrowserVersions(widen(a).c_str(), widen(b).c_str(), &order);
  if (FAILED(hr)) return Error("CompareBrowserVersions: " + codeText(static_cast<DWORD>(hr)));
  return order;
}

Answer WindowsPlatform::showBox(const Box& box) {
  UINT type = (box.buttons == Buttons::OkCancel ? MB_OKCANCEL : MB_OK) |
              (box.icon == Icon::Error ? MB_ICONERROR : 0u);
  int answer = MessageBoxW(nullptr, widen(box.text).c_str(), widen(box.title).c_str(), type);
  return answer == IDOK ? Answer::Ok : Answer::Cancel;
}

WindowsPlatform::~WindowsPlatform() {
  release();
}

void WindowsPlatform::release() {
  if (installer_) CloseHandle(installer_);
  installer_ = nullptr;
}

Status WindowsPlatform::download(std::string_view url, std::string_view path) {
  // A test build fetches the installer from an address of its own.
  const std::string from = url == kInstallerUrl ? installerUrl() : std::string(url);
  return downloadToFile(from, path, kInstallerDownloadTimeout);
}

Status WindowsPlatform::verifyMicrosoftSignature(std::string_view path) {
  std::wstring file = widen(path);
  release();
  // Held until the installer has started (or is removed): read sharing only, so the file cannot
  // be written, replaced or renamed between this check and the start.
  HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return errorf("open %s: %s", path, lastErrorText());
  installer_ = held;
  WINTRUST_FILE_INFO fileInfo{};
  fileInfo.cbStruct = sizeof fileInfo;
  fileInfo.pcwszFilePath = file.c_str();
  fileInfo.hFile = held;

  WINTRUST_DATA data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &fileInfo;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;

  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  HWND noUser = reinterpret_cast<HWND>(INVALID_HANDLE_VALUE);
  LONG trust = WinVerifyTrust(noUser, &action, &data);
  Status result = trust == ERROR_SUCCESS
                      ? signerIsMicrosoft(data.hWVTStateData, path)
                      : Status(errorf("verify %s: %s", path, codeText(static_cast<DWORD>(trust))));
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(noUser, &action, &data);
  return result;
}

Result<std::uint32_t> WindowsPlatform::runAndWait(std::string_view path) {
  const std::wstring program = widen(path);
  std::wstring commandLine = L"\"" + program + L"\"";  // the program's own name, nothing more
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION created{};
  HANDLE process = nullptr;
  if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                     nullptr, &startup, &created)) {
    CloseHandle(created.hThread);
    process = created.hProcess;
  } else if (GetLastError() == kElevationRequired) {
    // An installer that asks for administrator rights can only be started through the shell,
    // which shows the elevation prompt.
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    info.lpFile = program.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info) || !info.hProcess) {
      return errorf("start %s: %s", path, lastErrorText());
    }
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

Result<std::string> WindowsPlatform::tempFolder() {
  wchar_t buffer[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH) return Error("GetTempPath: " + lastErrorText());
  return narrow(std::wstring_view(buffer, n));
}

Status WindowsPlatform::removeFile(std::string_view path) {
  release();
  Status st = fs::remove(path);
  if (!st && fs::isNotExist(st.error())) return {};
  return st;
}

Status checkWebViewRuntime() {
  WindowsPlatform platform;
  return checkRuntime(platform);
}

}  // namespace tessaril::check

#endif  // _WIN32
