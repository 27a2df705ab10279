// Windows lexical path rules, as text in and text out, the same on every platform: volume names,
// cleaning, the absolute-path test, joining, the parent folder and the last element. Both "\" and
// "/" separate elements on input; every path produced uses "\" alone. Nothing here touches a disk.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace tessaril::winpath {

// The leading part naming a drive (a first character and a colon: "C:", "é:"), a share
// ("\\host\share") or a device ("\\.\COM1",
// "\\?\C:", "\??\X", "\\.\UNC\host\share"), as written in the input (separators unchanged);
// empty when there is none.
std::string_view volumeName(std::string_view path);

// The cleaning rule: volume name kept (its "/" turned into "\"), "." and empty elements dropped,
// ".." resolved lexically, single "\" separators, "." for an empty result, and the two guards
// that keep a rewritten relative path from reading as a drive or a "\??\" device path.
std::string clean(std::string_view path);

// True for a path with a volume name that begins with two separators or has a separator right
// after its volume name ("C:\x", "\\host\share\x", "\??\C:\x"); "\x", "C:x" and "x" are not.
bool isAbs(std::string_view path);

// Joins the paths in order and cleans the result: empty parts add nothing, one "\" goes between
// parts, nothing after a colon ("C:" + "x" is "C:x"), and after a separator the next part's
// leading separators are dropped (so "\" + "\\h" does not become a share). No part gives ".".
std::string join(std::span<const std::string_view> parts);
std::string join(std::initializer_list<std::string_view> parts);

// Everything before the last element, cleaned ("." when there is none); the volume name is kept,
// with "\" for "/", and a share or device name alone is its own parent.
std::string dir(std::string_view path);

// The last element, trailing separators dropped ("." for an empty path, "\" for a root alone).
std::string base(std::string_view path);

// True for a name that Windows takes as a device whatever its extension and trailing blanks
// ("CON", "nul.txt", "COM1 ", "LPT²"): a file can never have it.
bool isReservedName(std::string_view element);

}  // namespace tessaril::winpath
