// The publishing tool's secret key on Windows: the descriptor it is created with holds a
// protected DACL for the current user alone, and the key that `keygen` writes (and writes again
// with --force) is, as the system reads its rights back, open to nobody else; the public key
// keeps what the folder gives. Wine keeps no descriptor: it makes a file's DACL from its Unix
// mode, always adding LocalSystem and never marking it protected, so those two are read as
// Windows would have them only in the descriptor itself.
#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "publish/commands.hpp"
#include "support/files.hpp"
#include "support/matchers.hpp"
#include "sys/win32/private_security.hpp"
#include "sys/win32/utf16.hpp"

namespace tessaril::publish {
namespace {

struct Rights {
  bool protectedDacl = false;
  bool inheritedAces = false;
  std::vector<std::string> allowed;  // the SIDs the DACL allows, as text
};

std::string sidText(PSID sid) {
  LPWSTR text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "?";
  std::string out = sys::narrow(text);
  LocalFree(text);
  return out;
}

std::string currentUser() {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  EXPECT_TRUE(GetTokenInformation(token, TokenUser, user.data(), size, &size));
  CloseHandle(token);
  return sidText(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
}

Rights rightsOf(const std::string& path) {
  Rights r;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  std::wstring wide = *sys::widen(path);
  const DWORD got = GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                          nullptr, nullptr, &dacl, nullptr, &sd);
  EXPECT_EQ(got, static_cast<DWORD>(ERROR_SUCCESS)) << path;
  if (got != ERROR_SUCCESS) return r;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(sd, &control, &revision);
  r.protectedDacl = (control & SE_DACL_PROTECTED) != 0;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    ACE_HEADER* ace = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) continue;
    if ((ace->AceFlags & INHERITED_ACE) != 0) r.inheritedAces = true;
    if (ace->AceType == ACCESS_ALLOWED_ACE_TYPE) {
      auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
      r.allowed.push_back(sidText(&allowed->SidStart));
    }
  }
  LocalFree(sd);
  return r;
}

constexpr const char* kLocalSystem = "S-1-5-18";

TEST(SecretKeyRights, TheDescriptorIsTheCurrentUsersAlone) {
  auto security = sys::PrivateSecurity::forCurrentUser();
  ASSERT_THAT(security, test::IsOk());
  const SECURITY_ATTRIBUTES attributes = security->attributes();
  EXPECT_FALSE(attributes.bInheritHandle);
  auto* sd = static_cast<PSECURITY_DESCRIPTOR>(attributes.lpSecurityDescriptor);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ASSERT_TRUE(GetSecurityDescriptorControl(sd, &control, &revision));
  EXPECT_NE(control & SE_DACL_PROTECTED, 0);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
  ASSERT_TRUE(present && dacl != nullptr);
  ASSERT_EQ(dacl->AceCount, 1);
  ACE_HEADER* ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, reinterpret_cast<void**>(&ace)));
  ASSERT_EQ(ace->AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(sidText(&reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart), currentUser());
}

TEST(SecretKeyRights, TheSecretKeyIsTheCurrentUsersAlone) {
  test::TempDir dir;
  const std::string pub = dir / "k.pub", sec = dir / "k.key";
  const std::vector<std::string> args = {"--unencrypted", "--public-key", pub, "--secret-key", sec};
  ASSERT_EQ(keygenCommand(args), 0);
  const std::string user = currentUser();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "made" : "made again with --force");
    const Rights secret = rightsOf(sec);
    EXPECT_FALSE(secret.inheritedAces);
    EXPECT_NE(std::find(secret.allowed.begin(), secret.allowed.end(), user), secret.allowed.end());
    for (const std::string& sid : secret.allowed)
      EXPECT_TRUE(sid == user || sid == kLocalSystem) << sid << " may open the secret key";
    const Rights open = rightsOf(pub);
    EXPECT_FALSE(open.protectedDacl);
    if (round == 0) {
      std::vector<std::string> again = args;
      again.push_back("--force");
      ASSERT_EQ(keygenCommand(again), 0);
    }
  }
}

}  // namespace
}  // namespace tessaril::publish
