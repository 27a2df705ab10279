// The file layer on the wide Win32 API. Paths arrive as UTF-8 and become UTF-16 here only; names
// Windows would refuse or silently read as another file are refused before any call, so the
// caller's checks on the path text still hold for the file actually touched.
#include "fs/file_win32.hpp"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "base/winpath.hpp"
#include "fs/file.hpp"
#include "fs/folder_ends.hpp"
#include "fs/read_ahead.hpp"
#include "sys/win32/private_security.hpp"
#include "sys/win32/system_message.hpp"
#include "sys/win32/utf16.hpp"

namespace tessaril::fs {
namespace win32 {
namespace {

// Longest path the wide API takes, prefix included, in UTF-16 units.
constexpr std::size_t kMaxWidePath = 32767;
// From this many bytes on, an absolute drive path gets the "\\?\" prefix.
constexpr std::size_t kLongPath = 248;

constexpr bool isSep(char c) {
  return c == '\\' || c == '/';
}

bool badElement(std::string_view element, bool verbatim) {
  if (element == "." || element == "..") return verbatim;
  if (element.back() == '.' || element.back() == ' ') return true;
  for (char c : element) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos) return true;
    if (verbatim && c == '/') return true;
  }
  return winpath::isReservedName(element);
}

// The elements below the volume name; the volume itself ("C:", "\\host\share", "\\?\C:") is the
// caller's choice and not ours to judge.
bool badNames(std::string_view path) {
  // Only an exact "\\?\" turns Windows' interpretation of the rest off.
  const bool verbatim = path.starts_with("\\\\?\\");
  const std::string_view rest = path.substr(winpath::volumeName(path).size());
  std::size_t i = 0;
  while (i < rest.size()) {
    std::size_t end = i;
    while (end < rest.size() && !(rest[end] == '\\' || (!verbatim && rest[end] == '/'))) ++end;
    if (end > i && badElement(rest.substr(i, end - i), verbatim)) return true;
    i = end + 1;
  }
  return false;
}

// Where Windows would need the prefix: "C:\..." or "C:/...". Paths beginning with two
// separators are shares or device paths, and Windows reads "//" as "\\".
bool isDriveAbsolute(std::string_view path) {
  return path.size() >= 3 && path[1] == ':' && isSep(path[2]);
}

// Lower-case first letter of a plain word, as the Linux layer's reasons; no final full stop nor
// the line break Windows ends its texts with.
std::string tidyReason(std::string text) {
  while (!text.empty() &&
         (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (text.size() >= 2 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z') {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

}  // namespace

SystemPath systemPath(std::string_view path) {
  if (path.empty()) return {{}, ERROR_FILE_NOT_FOUND};
  if (path.find('\0') != std::string_view::npos) return {{}, ERROR_INVALID_NAME};
  auto wide = sys::widen(path);
  if (!wide) return {{}, ERROR_INVALID_NAME};
  if (badNames(path)) return {{}, ERROR_INVALID_NAME};
  if (path.size() >= kLongPath && isDriveAbsolute(path)) {
    // Valid UTF-8 in, and cleaning only drops or joins whole elements: this cannot fail, but an
    // empty path must never stand in for a refused one.
    auto cleaned = sys::widen(winpath::clean(path));
    if (!cleaned) return {{}, ERROR_INVALID_NAME};
    wide = L"\\\\?\\" + *cleaned;
  }
  if (wide->size() > kMaxWidePath) return {{}, ERROR_FILENAME_EXCED_RANGE};
  return {std::move(*wide), 0};
}

std::string reasonText(unsigned long code) {
  if (auto text = sys::systemText(code)) return tidyReason(std::move(*text));
  return "error " + std::to_string(code);
}

Error platformError(std::string_view op, std::string_view path, unsigned long code,
                    std::string_view reason) {
  std::string text;
  text.reserve(op.size() + path.size() + 64);
  text.append(op).append(" ").append(path).append(": ");
  if (reason.empty()) {
    text.append(reasonText(code));
  } else {
    text.append(reason);
  }
  return Error(std::move(text), static_cast<int>(code));
}

bool isNotExistCode(int code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_BAD_NETPATH;
}

Kind kindOf(unsigned long attributes, unsigned long reparseTag) {
  // WSL's symbolic links; not every set of SDK headers names the tag.
  constexpr unsigned long kWslLink = 0xA000001D;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    if (reparseTag == IO_REPARSE_TAG_SYMLINK || reparseTag == kWslLink) return Kind::Link;
    if (reparseTag == IO_REPARSE_TAG_MOUNT_POINT) return Kind::Junction;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return Kind::Folder;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return Kind::Other;
  return Kind::File;
}

std::string fromFinalPath(std::wstring_view finalPath) {
  if (finalPath.starts_with(L"\\\\?\\UNC\\")) return "\\\\" + sys::narrow(finalPath.substr(8));
  if (finalPath.starts_with(L"\\\\?\\")) return sys::narrow(finalPath.substr(4));
  return sys::narrow(finalPath);
}

}  // namespace win32

namespace {

using win32::platformError;

// Windows answers "access denied" when a folder stands where a file is opened for writing,
// renamed onto or removed; saying so is the more useful reason.
constexpr std::string_view kIsDirectory = "is a directory";
constexpr std::string_view kNotDirectory = "not a directory";

// ERROR_STOPPED_ON_SYMLINK, which mingw-w64's headers lack: "the create operation stopped after
// reaching a symbolic link", the closest the system has to saying that we refused to follow one.
constexpr DWORD kStoppedOnLink = 681;

// How long a rename refused because a file is held is tried again.
constexpr std::chrono::milliseconds kRenameRetry{2000};

// Reads and writes of more than this are split; a DWORD count cannot hold more than 4 GiB.
constexpr std::size_t kMaxIO = 1u << 30;

HANDLE toHandle(std::intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}

DWORD attributes(const std::wstring& wide) {
  return GetFileAttributesW(wide.c_str());
}

bool isDirectory(DWORD attrs) {
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool handleIsDirectory(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(h, &info) != 0 &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The error for a call that failed on `wide` with `code`, naming the folder standing there.
Error failure(std::string_view op, std::string_view path, DWORD code, const std::wstring& wide) {
  if (code == ERROR_ACCESS_DENIED && isDirectory(attributes(wide))) {
    return platformError(op, path, code, kIsDirectory);
  }
  return platformError(op, path, code);
}

}  // namespace

Result<File> File::openRead(std::string_view path) {
  const auto sys = win32::systemPath(path);
  if (sys.error != 0) return platformError("open", path, sys.error);
  // Backup semantics only so that a folder opens, as on Linux; its first read then fails.
  HANDLE h =
      CreateFileW(sys.wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return platformError("open", path, GetLastError());
  return File(reinterpret_cast<std::intptr_t>(h), std::string(path));
}

Result<File> File::createTruncate(std::string_view path) {
  const auto sys = win32::systemPath(path);
  if (sys.error != 0) return platformError("open", path, sys.error);
  // A reparse point (symbolic link, junction) at the name would have us write wherever it
  // points, outside the folder the caller checked: refuse it. The look comes first so that a
  // planted link is left as it is; FILE_FLAG_OPEN_REPARSE_POINT then makes sure one planted in
  // between is opened as itself, never followed, and the second look refuses it too.
  const DWORD before = attributes(sys.wide);
  if (before != INVALID_FILE_ATTRIBUTES && (before & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return platformError("open", path, kStoppedOnLink);
  }
  // No security attributes: the handle is not inherited by child processes.
  HANDLE h = CreateFileW(sys.wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return failure("open", path, GetLastError(), sys.wide);
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(h, &info) != 0 &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(h);
    return platformError("open", path, kStoppedOnLink);
  }
  return File(reinterpret_cast<std::intptr_t>(h), std::string(path));
}

Result<File> File::createFresh(std::string_view path) {
  const auto sys = win32::systemPath(path);
  if (sys.error != 0) return platformError("open", path, sys.error);
  const DWORD attrs = attributes(sys.wide);
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    const bool link = (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    const bool folder = (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (folder && !link) return platformError("open", path, ERROR_ACCESS_DENIED, kIsDirectory);
    // A link to a folder (junction, directory link) goes as a folder does: the link alone.
    const BOOL removed =
        folder ? RemoveDirectoryW(sys.wide.c_str()) : DeleteFileW(sys.wide.c_str());
    if (!removed) {
      const DWORD code = GetLastError();
      if (code != ERROR_FILE_NOT_FOUND) return platformError("remove", path, code);
    }
  }
  // Created exclusively: whatever appeared at the name in between, or a removed file another
  // program still holds open, makes this fail rather than be written through.
  return createNew(path, 0666);
}

Result<File> File::createNew(std::string_view path, unsigned mode) {
  const auto sys = win32::systemPath(path);
  if (sys.error != 0) return platformError("open", path, sys.error);
  // A mode for the owner alone becomes a DACL for the current user alone, protected from what
  // the folder would pass on; any other mode leaves the file the folder's rights.
  std::optional<tessaril::sys::PrivateSecurity> security;
  SECURITY_ATTRIBUTES ownerOnly{};
  if ((mode & 077) == 0) {
    auto made = tessaril::sys::PrivateSecurity::forCurrentUser();
    if (!made) return errorf("open %s: %w", path, made.error());
    security = std::move(*made);
    ownerOnly = security->attributes();
  }
  // CREATE_NEW fails on any existing name; FILE_FLAG_OPEN_REPARSE_POINT keeps a link at the
  // name from being followed to create its target. The handle is not inherited either way.
  HANDLE h = CreateFileW(sys.wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, security ? &ownerOnly : nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return failure("open", path, GetLastError(), sys.wide);
  return File(reinterpret_cast<std::intptr_t>(h), std::string(path));
}

Result<std::size_t> File::read(std::span<std::byte> buf) {
  if (handle_ == -1) return platformError("read", path_, ERROR_INVALID_HANDLE);
  const auto want = static_cast<DWORD>(std::min(buf.size(), kMaxIO));
  DWORD got = 0;
  if (!ReadFile(toHandle(handle_), buf.data(), want, &got, nullptr)) {
    const DWORD code = GetLastError();
    if (handleIsDirectory(toHandle(handle_)))
      return platformError("read", path_, code, kIsDirectory);
    return platformError("read", path_, code);
  }
  return static_cast<std::size_t>(got);
}

Status File::writeAll(std::span<const std::byte> data) {
  if (handle_ == -1) return platformError("write", path_, ERROR_INVALID_HANDLE);
  std::size_t done = 0;
  while (done < data.size()) {
    const auto chunk = static_cast<DWORD>(std::min(data.size() - done, kMaxIO));
    DWORD n = 0;
    if (!WriteFile(toHandle(handle_), data.data() + done, chunk, &n, nullptr)) {
      return platformError("write", path_, GetLastError());
    }
    // Nothing written and no reason given: going on could loop for ever.
    if (n == 0) return Error("short write");
    done += n;
  }
  return {};
}

Status File::close() {
  if (handle_ == -1) return {};
  const HANDLE h = toHandle(handle_);
  handle_ = -1;
  if (!CloseHandle(h)) return platformError("close", path_, GetLastError());
  return {};
}

Status rename(std::string_view from, std::string_view to) {
  std::string both;
  both.append(from).append(" ").append(to);
  const auto sysFrom = win32::systemPath(from);
  if (sysFrom.error != 0) return platformError("rename", both, sysFrom.error);
  const auto sysTo = win32::systemPath(to);
  if (sysTo.error != 0) return platformError("rename", both, sysTo.error);
  // An antivirus, an indexer or a cloud client may hold a file that has just been written, or the
  // one it replaces, for a moment: the rename is tried again for about two seconds, then the
  // system's answer stands. A folder at the destination is no such moment.
  const auto deadline = std::chrono::steady_clock::now() + kRenameRetry;
  for (DWORD pause = 10;; pause = std::min<DWORD>(pause * 2, 200)) {
    if (MoveFileExW(sysFrom.wide.c_str(), sysTo.wide.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
    const DWORD code = GetLastError();
    const bool held = code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED ||
                      code == ERROR_LOCK_VIOLATION;
    if (!held || isDirectory(attributes(sysTo.wide)) ||
        std::chrono::steady_clock::now() + std::chrono::milliseconds(pause) > deadline) {
      return failure("rename", both, code, sysTo.wide);
    }
    Sleep(pause);
  }
}

Status remove(std::string_view path) {
  const auto sys = win32::systemPath(path);
  if (sys.error != 0) return platformError("remove", path, sys.error);
  if (!DeleteFileW(sys.wide.c_str())) return failure("remove", path, GetLastError(), sys.wide);
  return {};
}

Status mkdirAll(std::string_view path, unsigned mode) {
  // Windows has no permission bits to give a folder; the mode is taken and ignored.
  (void)mode;
  const auto whole = win32::systemPath(path);
  if (whole.error != 0) return platformError("mkdir", path, whole.error);

  // A volume or a root is never made.
  const std::vector<std::size_t> ends = folderEnds(path, winpath::volumeName(path).size());

  // Walk up to the deepest folder that exists, then create downwards from there, so a parent
  // we may not write to is no obstacle.
  std::size_t first = 0;
  for (std::size_t i = ends.size(); i-- > 0;) {
    const std::string_view prefix = path.substr(0, ends[i]);
    const DWORD attrs = attributes(win32::systemPath(prefix).wide);
    if (attrs == INVALID_FILE_ATTRIBUTES) continue;
    if (!isDirectory(attrs)) return platformError("mkdir", prefix, ERROR_DIRECTORY, kNotDirectory);
    first = i + 1;
    break;
  }
  for (std::size_t i = first; i < ends.size(); ++i) {
    const std::string_view prefix = path.substr(0, ends[i]);
    const std::wstring wide = win32::systemPath(prefix).wide;
    if (CreateDirectoryW(wide.c_str(), nullptr)) continue;
    const DWORD code = GetLastError();
    if (code == ERROR_ALREADY_EXISTS) {
      // Made by someone else meanwhile: fine if it is a folder.
      const DWORD attrs = attributes(wide);
      if (isDirectory(attrs)) continue;
      if (attrs != INVALID_FILE_ATTRIBUTES) {
        return platformError("mkdir", prefix, ERROR_DIRECTORY, kNotDirectory);
      }
    }
    return platformError("mkdir", prefix, code);
  }
  return {};
}

Result<std::vector<FolderEntry>> listFolder(std::string_view path) {
  const auto sys = win32::systemPath(path);
  if (sys.error != 0) return platformError("open", path, sys.error);
  std::wstring pattern = sys.wide;
  if (pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                 nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (find == INVALID_HANDLE_VALUE) return failure("open", path, GetLastError(), sys.wide);
  std::vector<FolderEntry> entries;
  DWORD code = ERROR_NO_MORE_FILES;
  do {
    const std::wstring_view name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    // dwReserved0 holds the reparse tag of a reparse point.
    entries.push_back(
        {sys::narrow(name), win32::kindOf(found.dwFileAttributes, found.dwReserved0)});
  } while (FindNextFileW(find, &found) || (code = GetLastError()) != ERROR_NO_MORE_FILES);
  FindClose(find);
  if (code != ERROR_NO_MORE_FILES) return platformError("read", path, code);
  return entries;
}

Result<Resolved> resolve(std::string_view path) {
  const auto sys = win32::systemPath(path);
  if (sys.error != 0) return platformError("open", path, sys.error);
  // Without FILE_FLAG_OPEN_REPARSE_POINT every link on the way is followed; backup semantics
  // open a folder; no access to the content is needed.
  HANDLE h = CreateFileW(sys.wide.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return platformError("open", path, GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  std::wstring finalPath(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, finalPath.data(), static_cast<DWORD>(finalPath.size()),
                                      FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  if (n >= finalPath.size()) {
    finalPath.resize(n);
    n = GetFinalPathNameByHandleW(h, finalPath.data(), static_cast<DWORD>(finalPath.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  }
  const bool ok = n != 0 && n < finalPath.size() && GetFileInformationByHandle(h, &info);
  const DWORD code = ok ? 0 : GetLastError();
  CloseHandle(h);
  if (!ok) return platformError("open", path, code);
  finalPath.resize(n);
  Resolved out{win32::fromFinalPath(finalPath), win32::kindOf(info.dwFileAttributes, 0), 0};
  if (out.kind == Kind::File) {
    out.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  }
  return out;
}

Result<Kind> nameKind(std::string_view path) {
  const auto sys = win32::systemPath(path);
  if (sys.error != 0) return platformError("open", path, sys.error);
  // The reparse point itself, not what it leads to; backup semantics open a folder.
  HANDLE h =
      CreateFileW(sys.wide.c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return platformError("open", path, GetLastError());
  FILE_ATTRIBUTE_TAG_INFO info;
  const bool ok = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info);
  const DWORD code = ok ? 0 : GetLastError();
  CloseHandle(h);
  if (!ok) return platformError("open", path, code);
  return win32::kindOf(info.FileAttributes, info.ReparseTag);
}

bool isNotExist(const Error& error) {
  for (const Error* e = &error; e != nullptr; e = e->cause()) {
    if (win32::isNotExistCode(e->sysCode())) return true;
  }
  return false;
}

bool isExist(const Error& error) {
  for (const Error* e = &error; e != nullptr; e = e->cause()) {
    if (e->sysCode() == ERROR_FILE_EXISTS || e->sysCode() == ERROR_ALREADY_EXISTS) return true;
  }
  return false;
}

// A slim reader/writer lock and a condition variable, not std::mutex and
// std::condition_variable: those go through winpthreads, whose waits are kernel objects, and
// under Wine each of their waits and wakes is a round trip to the server.
struct ReadAhead::Gate::State {
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE condition = CONDITION_VARIABLE_INIT;
};

ReadAhead::Gate::Gate() : state_(std::make_unique<State>()) {}
ReadAhead::Gate::~Gate() = default;
void ReadAhead::Gate::lock() {
  AcquireSRWLockExclusive(&state_->lock);
}
void ReadAhead::Gate::unlock() {
  ReleaseSRWLockExclusive(&state_->lock);
}
void ReadAhead::Gate::wait() {
  SleepConditionVariableSRW(&state_->condition, &state_->lock, INFINITE, 0);
}
void ReadAhead::Gate::wakeAll() {
  WakeAllConditionVariable(&state_->condition);
}

// Windows processes do not fork.
void ReadAhead::onForkedChild(void (*)()) {}

}  // namespace tessaril::fs
