#include "sys/win32/private_security.hpp"

#include "sys/win32/system_message.hpp"

namespace tessaril::sys {

Result<PrivateSecurity> PrivateSecurity::forCurrentUser() {
  PrivateSecurity made;
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return Error("OpenProcessToken: " + systemMessage(GetLastError()));
  }
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  made.user_.resize(size);
  const bool got =
      size > 0 && GetTokenInformation(token, TokenUser, made.user_.data(), size, &size);
  const DWORD code = got ? 0 : GetLastError();
  CloseHandle(token);
  if (!got) return Error("GetTokenInformation: " + systemMessage(code));
  PSID user = reinterpret_cast<TOKEN_USER*>(made.user_.data())->User.Sid;

  made.acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(user));
  ACL* acl = reinterpret_cast<ACL*>(made.acl_.data());
  if (!InitializeAcl(acl, static_cast<DWORD>(made.acl_.size()), ACL_REVISION) ||
      !AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                             FILE_ALL_ACCESS, user) ||
      !InitializeSecurityDescriptor(&made.descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorOwner(&made.descriptor_, user, FALSE) ||
      !SetSecurityDescriptorDacl(&made.descriptor_, TRUE, acl, FALSE) ||
      !SetSecurityDescriptorControl(&made.descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
    return Error("security descriptor: " + systemMessage(GetLastError()));
  }
  return made;
}

}  // namespace tessaril::sys
