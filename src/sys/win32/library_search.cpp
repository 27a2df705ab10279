// System libraries from the system folder only. Two parts: the search rule for every library
// loaded at run time, set first thing in main, and the loader of the libraries the programs
// import on first use (delay-loaded: every import that is not a Known DLL, see
// cmake/delay_import.cmake), which takes them from the system folder by full path. The second
// holds even before main, when static constructors may already call into such a library.
#include <windows.h>
// clang-format off
#include <delayimp.h>
// clang-format on

#include "sys/library_search.hpp"

namespace tessaril::sys {
namespace {

FARPROC WINAPI loadFromSystemFolder(unsigned note, PDelayLoadInfo info) {
  if (note != dliNotePreLoadLibrary || info == nullptr || info->szDll == nullptr) return nullptr;
  wchar_t path[MAX_PATH];
  UINT n = GetSystemDirectoryW(path, MAX_PATH);
  if (n == 0 || n >= MAX_PATH - 1) return nullptr;
  path[n++] = L'\\';
  // Import names are ASCII.
  for (const char* c = info->szDll; *c != '\0'; ++c) {
    if (n >= MAX_PATH - 1) return nullptr;
    path[n++] = static_cast<wchar_t>(static_cast<unsigned char>(*c));
  }
  path[n] = L'\0';
  // The library's own imports are then looked up beside it, in the system folder, first.
  return reinterpret_cast<FARPROC>(LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
}

}  // namespace

void restrictLibrarySearch() {
  // Windows 7 has it only with an update (KB2533623); without it, at least the current folder
  // leaves the search.
  using SetDefault = BOOL(WINAPI*)(DWORD);
  const auto setDefault = reinterpret_cast<SetDefault>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetDefaultDllDirectories")));
  if (setDefault == nullptr || !setDefault(LOAD_LIBRARY_SEARCH_SYSTEM32)) SetDllDirectoryW(L"");
}

}  // namespace tessaril::sys

// Read by the delay-load helper of the C runtime before each library it loads; a constant, so it
// is in place before any code runs.
PfnDliHook __pfnDliNotifyHook2 = tessaril::sys::loadFromSystemFolder;
