// The rules of the Win32 file layer that need no file system: which path text reaches the wide
// API and in what form, which names are refused before any call, the reason text for an error
// code, and which codes mean "does not exist". Apart from the calls so that tests can run them
// on paths and codes that Wine would never produce. Windows only.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "fs/folder.hpp"

namespace tessaril::fs::win32 {

// A path ready for the wide API, or the Windows error code that refuses it before any call.
struct SystemPath {
  std::wstring wide;
  unsigned long error = 0;  // 0: use `wide`
};

// Refused: an empty path (ERROR_FILE_NOT_FOUND, so it reads as missing); text that is not UTF-8,
// an embedded NUL, and any element below the volume that Windows would refuse or quietly read as
// another file: a reserved device name ("CON", "nul.txt"), a colon (an NTFS stream), a trailing
// dot or space (stripped by Windows), one of <>"|?* or a control character; "." and ".." and "/"
// in a "\\?\" path, where they are not interpreted (all ERROR_INVALID_NAME); more than 32 767
// UTF-16 units (ERROR_FILENAME_EXCED_RANGE).
// An absolute drive path ("C:\...") of 248 bytes or more gets the "\\?\" prefix, cleaned first
// ("/" to "\", "." and ".." resolved, separators single) as Windows cleans a shorter path, so a
// path names the same file on either side of that length.
SystemPath systemPath(std::string_view path);

// The system's reason for a Windows error code, English when the system has the English text,
// lower-case first letter and no final full stop, like the Linux layer's; "error <code>" for a
// code the system has no text for.
std::string reasonText(unsigned long code);

// "<op> <path>: <reason>" with the code kept in the error; `reason` replaces the system's text
// when the layer knows better (a folder where a file was expected).
Error platformError(std::string_view op, std::string_view path, unsigned long code,
                    std::string_view reason = {});

// File not found (2), path not found (3), bad network path (53).
bool isNotExistCode(int code);

// What a folder entry stands for, from its attributes and, for a reparse point, its tag: symbolic
// links (the system's and WSL's) and mount points are links; other reparse points (cloud
// placeholders, deduplicated files) are the file or folder they hold.
Kind kindOf(unsigned long attributes, unsigned long reparseTag);

// A final path as GetFinalPathNameByHandleW gives it ("\\?\C:\x", "\\?\UNC\host\share\x")
// in the form the rest of the program writes paths ("C:\x", "\\host\share\x").
std::string fromFinalPath(std::wstring_view finalPath);

}  // namespace tessaril::fs::win32
