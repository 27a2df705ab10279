// Whether a downloaded file is Microsoft's WebView2 runtime installer and nothing else: a valid
// Authenticode signature under one of Microsoft's roots, made for Microsoft itself, on the
// program whose version record names it as the installer. Windows only.
#pragma once

#include <string_view>

#include "base/result.hpp"

namespace tessaril::check {

// `file` is a handle open on `path` for reading, which the caller keeps so that the file cannot
// change under the check. Errors: "verify <path>: <why>".
Status verifyInstallerFile(void* file, std::string_view path);

// The version record's part of the check alone: its original file name must be the installer's
// (kInstallerFileName, in any letter case). Errors: "verify <path>: <why>".
Status verifyInstallerName(std::string_view path);

}  // namespace tessaril::check
