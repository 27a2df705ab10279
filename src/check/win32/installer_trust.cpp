// Built into the core library on Windows only.
#include "check/win32/installer_trust.hpp"

// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>
// clang-format on

#include <string>
#include <vector>

#include "base/error.hpp"
#include "check/runtime_check.hpp"
#include "fs/file_win32.hpp"
#include "sys/win32/system_message.hpp"
#include "sys/win32/utf16.hpp"

namespace tessaril::check {
namespace {

// The organisation Microsoft's own signing certificates are issued to. Microsoft's roots also
// stand above certificates of other publishers (drivers signed through Microsoft, for one).
constexpr std::wstring_view kMicrosoft = L"Microsoft Corporation";

std::wstring organisation(PCCERT_CONTEXT cert) {
  wchar_t name[512];
  const DWORD n = CertGetNameStringW(cert, CERT_NAME_ATTR_TYPE, 0,
                                     const_cast<char*>(szOID_ORGANIZATION_NAME), name, 512);
  return n > 1 ? std::wstring(name, n - 1) : std::wstring();
}

// The chain's root is one of Microsoft's own, known to the system by its public key. The 2011
// root, which signs Microsoft's programs nowadays, is the "application root" for the policy, so
// both forms of the policy are asked.
bool underMicrosoftRoot(PCCERT_CHAIN_CONTEXT chain) {
  for (const DWORD flags :
       {0ul,
        static_cast<unsigned long>(MICROSOFT_ROOT_CERT_CHAIN_POLICY_CHECK_APPLICATION_ROOT_FLAG)}) {
    CERT_CHAIN_POLICY_PARA para{};
    para.cbSize = sizeof para;
    para.dwFlags = flags;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_MICROSOFT_ROOT, chain, &para, &status) &&
        status.dwError == 0) {
      return true;
    }
  }
  return false;
}

// What WinVerifyTrust found valid: whose signature it is.
Status checkSigner(HANDLE state, std::string_view path) {
  CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(state);
  CRYPT_PROVIDER_SGNR* signer =
      provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
  CRYPT_PROVIDER_CERT* leaf =
      signer && signer->csCertChain > 0 ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
  if (!leaf || !signer->pChainContext) return errorf("verify %s: no signer found", path);
  const std::string who = sys::narrow(organisation(leaf->pCert));
  if (!underMicrosoftRoot(signer->pChainContext)) {
    return errorf("verify %s: signed by \"%s\", not under a Microsoft root", path, who);
  }
  if (organisation(leaf->pCert) != kMicrosoft) {
    return errorf("verify %s: signed by \"%s\", not by Microsoft", path, who);
  }
  return {};
}

}  // namespace

Status verifyInstallerFile(void* file, std::string_view path) {
  const auto wide = fs::win32::systemPath(path);
  if (wide.error != 0) return errorf("verify %s: %s", path, sys::systemMessage(wide.error));
  WINTRUST_FILE_INFO fileInfo{};
  fileInfo.cbStruct = sizeof fileInfo;
  fileInfo.pcwszFilePath = wide.wide.c_str();
  fileInfo.hFile = static_cast<HANDLE>(file);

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
  const LONG trust = WinVerifyTrust(noUser, &action, &data);
  Status result =
      trust == ERROR_SUCCESS
          ? checkSigner(data.hWVTStateData, path)
          : Status(errorf("verify %s: %s", path, sys::systemMessage(static_cast<DWORD>(trust))));
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(noUser, &action, &data);
  if (!result) return result;
  return verifyInstallerName(path);
}

Status verifyInstallerName(std::string_view path) {
  const auto wide = fs::win32::systemPath(path);
  if (wide.error != 0) return errorf("verify %s: %s", path, sys::systemMessage(wide.error));
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(wide.wide.c_str(), &ignored);
  std::vector<unsigned char> record(size);
  if (size == 0 || !GetFileVersionInfoW(wide.wide.c_str(), 0, size, record.data())) {
    return errorf("verify %s: no version record: %s", path, sys::systemMessage(GetLastError()));
  }
  // The names are kept per language; the first language the record lists is the one asked.
  struct Language {
    WORD language, codePage;
  };
  Language* languages = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(record.data(), L"\\VarFileInfo\\Translation",
                      reinterpret_cast<void**>(&languages), &length) ||
      length < sizeof(Language)) {
    return errorf("verify %s: the version record lists no language", path);
  }
  wchar_t key[64];
  swprintf(key, 64, L"\\StringFileInfo\\%04x%04x\\OriginalFilename", languages[0].language,
           languages[0].codePage);
  wchar_t* name = nullptr;
  UINT nameLength = 0;
  std::wstring original;
  if (VerQueryValueW(record.data(), key, reinterpret_cast<void**>(&name), &nameLength) && name) {
    original.assign(name,
                    nameLength > 0 && name[nameLength - 1] == L'\0' ? nameLength - 1 : nameLength);
  }
  const std::wstring expected = sys::widenForDisplay(kInstallerFileName);
  if (CompareStringOrdinal(original.c_str(), static_cast<int>(original.size()), expected.c_str(),
                           static_cast<int>(expected.size()), TRUE) != CSTR_EQUAL) {
    return errorf("verify %s: \"%s\" is not the runtime's installer", path, sys::narrow(original));
  }
  return {};
}

}  // namespace tessaril::check
