// The runtime installer's journey on Windows, run under Wine: its folder of its own, the file
// created by the download and held from then on until it has started, the check of what it is,
// the start in its own folder, and the removal of both. A stand-in installer is served by a
// loopback server. What needs Microsoft's own signature (the installer accepted) cannot be shown
// here: nothing Microsoft signed is available to Wine.
#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <wincrypt.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "check/win32/installer_trust.hpp"
#include "check/win32/webview_runtime.hpp"
#include "fs/file_win32.hpp"
#include "support/http_server.hpp"
#include "support/matchers.hpp"
#include "sys/win32/system_message.hpp"
#include "sys/win32/utf16.hpp"

namespace tessaril::check {
namespace {

std::wstring wide(const std::string& s) {
  return sys::widen(s).value();
}

std::wstring besideThisProgram(const std::wstring& name) {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  const std::wstring self(path, n);
  return self.substr(0, self.find_last_of(L"\\/") + 1) + name;
}

std::string readAll(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool exists(const std::string& path) {
  return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// What another program could do to the file.
bool openable(const std::string& path, DWORD access) {
  HANDLE h = CreateFileW(wide(path).c_str(), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}
bool movable(const std::string& path) {
  const std::wstring from = wide(path), to = from + L".moved";
  if (!MoveFileW(from.c_str(), to.c_str())) return false;
  MoveFileW(to.c_str(), from.c_str());
  return true;
}

std::vector<unsigned char> currentUser() {
  HANDLE token = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  GetTokenInformation(token, TokenUser, user.data(), size, &size);
  CloseHandle(token);
  return user;
}

// Who the folder's access list lets in, by SID.
std::vector<std::vector<unsigned char>> allowed(const std::string& folder) {
  std::vector<std::vector<unsigned char>> sids;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(wide(folder).c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return sids;
  }
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace)) ||
        ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) {
      continue;
    }
    const auto* sid = reinterpret_cast<const unsigned char*>(&ace->SidStart);
    sids.emplace_back(sid, sid + GetLengthSid(const_cast<unsigned char*>(sid)));
  }
  LocalFree(descriptor);
  return sids;
}

bool sameSid(const std::vector<unsigned char>& sid, PSID other) {
  return EqualSid(const_cast<unsigned char*>(sid.data()), other);
}

// The folder is made with an access list that lets the user alone in and takes nothing from the
// temporary folder. Windows keeps that list as it is; Wine keeps a Linux mode made from it
// (0750) and shows it back as the user plus the system account, always added: what both show is
// that nobody else gets in, where a folder made the ordinary way lets others in.
TEST(InstallerFolder, IsNewUnderTheTemporaryFolderAndOpenToTheUserOnly) {
  wchar_t temp[MAX_PATH + 1];
  const std::string tempFolder = sys::narrow(std::wstring(temp, GetTempPathW(MAX_PATH + 1, temp)));
  WindowsPlatform platform;
  std::vector<std::string> made;
  struct Cleanup {
    WindowsPlatform& platform;
    std::vector<std::string>& made;
    ~Cleanup() {
      for (const std::string& folder : made) (void)platform.removeFolder(folder);
    }
  } cleanup{platform, made};
  for (int i = 0; i < 2; ++i) {
    Result<std::string> folder = platform.makeInstallerFolder();
    ASSERT_THAT(folder, test::IsOk());
    made.push_back(*folder);
  }
  EXPECT_NE(made[0], made[1]);

  std::vector<unsigned char> user = currentUser();
  PSID me = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  unsigned char systemSid[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof systemSid;
  ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, systemSid, &size));
  const auto othersIn = [&](const std::string& folder) {
    int others = 0;
    for (const auto& sid : allowed(folder)) others += !sameSid(sid, me) && !sameSid(sid, systemSid);
    return others;
  };
  for (const std::string& folder : made) {
    SCOPED_TRACE(folder);
    ASSERT_TRUE(folder.starts_with(tempFolder + "tessaril-"));
    const std::string name = folder.substr(tempFolder.size() + 9);
    EXPECT_EQ(name.size(), 16u);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos);
    const auto sids = allowed(folder);
    EXPECT_TRUE(
        std::any_of(sids.begin(), sids.end(), [&](const auto& s) { return sameSid(s, me); }));
    EXPECT_EQ(othersIn(folder), 0);
  }
  const std::string ordinary = made[0] + "-ordinary";
  ASSERT_TRUE(CreateDirectoryW(wide(ordinary).c_str(), nullptr));
  EXPECT_GT(othersIn(ordinary), 0) << "a folder made the ordinary way lets nobody else in either: "
                                      "this case shows nothing";
  RemoveDirectoryW(wide(ordinary).c_str());

  for (const std::string& folder : made) {
    ASSERT_TRUE(platform.removeFolder(folder));
    EXPECT_FALSE(exists(folder));
    EXPECT_TRUE(platform.removeFolder(folder));  // already gone: no error
  }
}

// The stand-in installer, served by a loopback server that looks at the file from the other side
// halfway through the body.
class InstallerDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    body_ = readAll(besideThisProgram(L"fake_installer.exe"));
    ASSERT_GT(body_.size(), 4096u);
    server_.routes().Get("/setup.exe", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(body_.size(), "application/octet-stream",
                               [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset == 0) return sink.write(body_.data(), 4096);
                                 if (offset == 4096) {
                                   writableMidway_ = openable(path_, GENERIC_WRITE);
                                   movableMidway_ = movable(path_);
                                 }
                                 return sink.write(body_.data() + offset, body_.size() - offset);
                               });
    });
    server_.start();
    Result<std::string> folder = platform_.makeInstallerFolder();
    ASSERT_THAT(folder, test::IsOk());
    folder_ = *folder;
    path_ = folder_ + "\\MicrosoftEdgeWebview2Setup.exe";
  }
  void TearDown() override {
    (void)platform_.removeFile(path_);
    (void)platform_.removeFolder(folder_);
  }

  std::string body_;
  test::HttpServer server_;
  WindowsPlatform platform_;
  std::string folder_, path_;
  std::atomic<bool> writableMidway_{true}, movableMidway_{true};
};

TEST_F(InstallerDownload, CreatesTheFileItselfAndHoldsItFromThenOnUntilTheStart) {
  ASSERT_TRUE(platform_.download(server_.url("/setup.exe"), path_));
  EXPECT_EQ(readAll(wide(path_)), body_);
  // While it was written and since: readable, but neither writable nor movable nor removable.
  EXPECT_FALSE(writableMidway_);
  EXPECT_FALSE(movableMidway_);
  EXPECT_TRUE(openable(path_, GENERIC_READ));
  EXPECT_FALSE(openable(path_, GENERIC_WRITE));
  EXPECT_FALSE(openable(path_, DELETE));
  EXPECT_FALSE(movable(path_));

  // The check keeps the hold (this copy carries no signature at all).
  Status checked = platform_.verifyInstaller(path_);
  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error().text().starts_with("verify " + path_ + ": "))
      << checked.error().text();
  EXPECT_FALSE(openable(path_, GENERIC_WRITE));

  // Started in its own folder (the stand-in ends with 0 only then), and released once started.
  Result<std::uint32_t> code = platform_.runAndWait(path_);
  ASSERT_THAT(code, test::IsOk());
  EXPECT_EQ(*code, 0u);
  EXPECT_TRUE(openable(path_, GENERIC_WRITE));

  ASSERT_TRUE(platform_.removeFile(path_));
  ASSERT_TRUE(platform_.removeFolder(folder_));
  EXPECT_FALSE(exists(folder_));
}

TEST_F(InstallerDownload, NeverTakesAFileThatIsAlreadyThere) {
  {
    std::ofstream planted(std::filesystem::path(wide(path_)), std::ios::binary);
    planted << "planted";
  }
  Status got = platform_.download(server_.url("/setup.exe"), path_);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "open " + path_ + ": " + fs::win32::reasonText(ERROR_FILE_EXISTS));
  EXPECT_EQ(readAll(wide(path_)), "planted");
  EXPECT_TRUE(server_.requests().empty());
  // The folder is not empty: its removal says so, and the check would report it.
  EXPECT_FALSE(platform_.removeFolder(folder_));
}

// A root of the tests' own, trusted by the Wine prefix for the length of a test.
class TrustedTestRoot {
 public:
  TrustedTestRoot() {
    const std::string der = readAll(besideThisProgram(L"signing\\test-signing-root.der"));
    cert_ =
        CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                     static_cast<DWORD>(der.size()));
    store_ =
        CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
    added_ =
        cert_ && store_ &&
        CertAddCertificateContextToStore(store_, cert_, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  }
  ~TrustedTestRoot() {
    if (added_) {
      PCCERT_CONTEXT found = CertFindCertificateInStore(store_, X509_ASN_ENCODING, 0,
                                                        CERT_FIND_EXISTING, cert_, nullptr);
      if (found) CertDeleteCertificateFromStore(found);
    }
    if (store_) CertCloseStore(store_, 0);
    if (cert_) CertFreeCertificateContext(cert_);
  }
  bool added() const { return added_; }

 private:
  PCCERT_CONTEXT cert_ = nullptr;
  HCERTSTORE store_ = nullptr;
  bool added_ = false;
};

TEST(InstallerCheck, RefusesWhatIsNotMicrosoftsInstaller) {
  const std::string unsignedCopy = sys::narrow(besideThisProgram(L"fake_installer.exe"));
  const std::string signedCopy =
      sys::narrow(besideThisProgram(L"signing\\fake_installer-signed.exe"));
  {
    WindowsPlatform platform;
    Status st = platform.verifyInstaller(unsignedCopy);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(),
              "verify " + unsignedCopy + ": " + sys::systemMessage(TRUST_E_NOSIGNATURE));
  }
  {
    // A valid signature under a trusted root, but not one of Microsoft's: refused all the same.
    TrustedTestRoot root;
    if (!root.added()) GTEST_SKIP() << "cannot trust a root of the test's own here";
    WindowsPlatform platform;
    Status st = platform.verifyInstaller(signedCopy);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(),
              "verify " + signedCopy + ": signed by \"Tessaril Test\", not under a Microsoft root");
  }
}

// The version record's part alone: Microsoft signs many programs, and only the installer may run.
TEST(InstallerCheck, TheVersionRecordMustNameTheInstaller) {
  const std::string installer = sys::narrow(besideThisProgram(L"fake_installer.exe"));
  const std::string other = sys::narrow(besideThisProgram(L"fake_other.exe"));
  const std::string bare = sys::narrow(besideThisProgram(L"plain_importer.exe"));
  EXPECT_TRUE(verifyInstallerName(installer));
  Status wrong = verifyInstallerName(other);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text(),
            "verify " + other + ": \"MicrosoftEdgeUpdate.exe\" is not the runtime's installer");
  Status none = verifyInstallerName(bare);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().text().starts_with("verify " + bare + ": no version record: "))
      << none.error().text();
}

}  // namespace
}  // namespace tessaril::check
