// The process environment on Windows: through the C runtime, which keeps its own copy for getenv
// and passes every change on to the system's, so both readers see it.
#include "support/env.hpp"

#include <stdlib.h>

#include "sys/environment.hpp"
#include "sys/win32/utf16.hpp"

namespace tessaril::test {

void setEnv(const std::string& name, const std::optional<std::string>& value) {
  const std::wstring wideName = sys::widen(name).value_or(L"");
  // An empty value removes the variable, so a variable set to "" cannot be made here.
  const std::wstring wideValue = value ? sys::widen(*value).value_or(L"") : std::wstring();
  _wputenv_s(wideName.c_str(), wideValue.c_str());
}

std::optional<std::string> getEnv(const std::string& name) {
  return sys::getEnv(name);
}

}  // namespace tessaril::test
