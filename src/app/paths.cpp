#include "app/paths.hpp"

#include <cstddef>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/winpath.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace tessaril {

namespace {

bool isSep(char c) {
  return c == '\\' || c == '/';
}

// Whether a cleaned path, once put under a folder, names something strictly below that folder.
// The destination's cleaning reads every separator, those inside a drive or device name
// included, so "C:..\..\x" puts "C:.." and then two parent steps under the folder (one level
// above it), "\??\.." puts "??" and one parent step (the folder itself), and "\" puts nothing.
bool staysBelow(std::string_view cleaned) {
  bool named = false;
  std::size_t i = 0;
  while (i < cleaned.size()) {
    std::size_t end = i;
    while (end < cleaned.size() && !isSep(cleaned[end])) ++end;
    const std::string_view element = cleaned.substr(i, end - i);
    if (element == "..") return false;
    if (!element.empty() && element != ".") named = true;
    i = end + 1;
  }
  return named;
}

// APPDATA as UTF-8 text; empty when unset. On Windows the narrow environment is in the ANSI code
// page, which cannot hold every user name, so the wide value is read and converted.
std::string appData() {
#ifdef _WIN32
  std::wstring wide;
  // The size asked for includes the terminator; a value that grew in between is asked again.
  for (DWORD size = GetEnvironmentVariableW(L"APPDATA", nullptr, 0); size > 0;) {
    wide.resize(size);
    const DWORD got = GetEnvironmentVariableW(L"APPDATA", wide.data(), size);
    if (got < size) {
      wide.resize(got);
      break;
    }
    size = got;
  }
  if (wide.empty()) return {};
  const int wideLen = static_cast<int>(wide.size());
  const int len =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLen, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(len), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLen, out.data(), len, nullptr, nullptr);
  return out;
#else
  const char* value = std::getenv("APPDATA");
  return value == nullptr ? std::string() : std::string(value);
#endif
}

}  // namespace

Result<std::string> minecraftModsDir() {
  const std::string value = appData();
  if (value.empty()) return Error("variable APPDATA introuvable");
  return winpath::join({value, ".minecraft", "mods"});
}

Result<std::string> safeRelativePath(std::string_view manifestPath) {
  std::string cleaned = winpath::clean(manifestPath);
  if (winpath::isAbs(cleaned)) return errorf("chemin interdit dans manifest: %s", manifestPath);
  // A test of the first two characters, not of the first element: "..foo.jar" is refused too.
  if (cleaned == "." || cleaned.starts_with("..") || !staysBelow(cleaned)) {
    return errorf("chemin dangereux dans manifest: %s", manifestPath);
  }
  return cleaned;
}

std::string destinationPath(std::string_view modsDir, std::string_view cleanedRelative) {
  return winpath::join({modsDir, cleanedRelative});
}

}  // namespace tessaril
