#include "sys/environment.hpp"

#include <windows.h>

#include <string>

#include "sys/win32/utf16.hpp"

namespace tessaril::sys {

std::optional<std::string> getEnv(std::string_view name) {
  const auto wideName = widen(name);
  if (!wideName) return std::nullopt;
  std::wstring value;
  // The size asked for includes the terminator; a value that grew in between is asked again.
  SetLastError(ERROR_SUCCESS);
  DWORD size = GetEnvironmentVariableW(wideName->c_str(), nullptr, 0);
  if (size == 0) {
    // 0 is both "not set" and "set but empty".
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  while (true) {
    value.resize(size);
    const DWORD got = GetEnvironmentVariableW(wideName->c_str(), value.data(), size);
    if (got == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (got < size) {
      value.resize(got);
      break;
    }
    size = got;
  }
  return narrow(value);
}

std::optional<std::string> minecraftParentWithoutAppData() {
  return std::nullopt;
}

}  // namespace tessaril::sys
