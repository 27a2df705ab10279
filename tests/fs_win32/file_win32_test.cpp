// The Win32 file layer, run as a Windows program. What Windows and Wine do alike is tested on
// disk; where Wine answers differently (a bad network path, the need for the "\\?\" prefix, a
// read-only file as root) the layer's own mapping is tested on the codes and paths themselves.
#include "fs/file_win32.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fs/file.hpp"
#include "fs/folder.hpp"
#include "support/matchers.hpp"
#include "sys/win32/utf16.hpp"

namespace tessaril::fs {
namespace {

namespace stdfs = std::filesystem;
using win32::reasonText;
using win32::systemPath;

// A fresh folder under the user's temporary folder, removed with everything in it afterwards.
class TempDir {
 public:
  TempDir() {
    wchar_t tmp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, tmp);
    if (n == 0 || n > MAX_PATH) std::abort();
    // Random names: process ids come round again under Wine, and a folder left by an earlier
    // run must never be taken (or removed) as this one's.
    std::random_device seed;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      stdfs::path candidate = stdfs::path(tmp) / (L"tessaril-test-" + std::to_wstring(seed()));
      if (stdfs::create_directory(candidate)) path_ = candidate;
    }
    if (path_.empty()) std::abort();
  }
  ~TempDir() {
    // Through the long form: some tests leave folders deeper than MAX_PATH behind.
    std::error_code ec;
    stdfs::remove_all(stdfs::path(L"\\\\?\\" + path_.wstring()), ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The folder as the layer takes it: UTF-8, backslashes.
  std::string path() const { return sys::narrow(path_.wstring()); }
  // `name` inside the folder, joined with "\".
  std::string operator/(std::string_view name) const { return path() + "\\" + std::string(name); }
  const stdfs::path& native() const { return path_; }

 private:
  stdfs::path path_;
};

stdfs::path native(const std::string& utf8) {
  return stdfs::path(*sys::widen(utf8));
}

void writeFile(const std::string& path, std::string_view content) {
  std::ofstream out(native(path), std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(native(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

std::vector<std::wstring> listDir(const stdfs::path& dir) {
  std::vector<std::wstring> names;
  for (const auto& entry : stdfs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().wstring());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::span<const std::byte> bytes(std::string_view s) {
  return std::as_bytes(std::span(s));
}

Result<std::string> readAll(File& file) {
  std::string out;
  std::byte buf[4096];
  for (;;) {
    auto n = file.read(buf);
    if (!n) return std::move(n).error();
    if (*n == 0) return out;
    out.append(reinterpret_cast<const char*>(buf), *n);
  }
}

// Another program holding the file open with the given sharing.
struct Holder {
  HANDLE h;
  Holder(const std::string& path, DWORD share)
      : h(CreateFileW(native(path).c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~Holder() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

TEST(WinSystemPath, LongDrivePathsGetThePrefixOthersGoAsWritten) {
  // "C:\" and 245 more bytes is 248 in all: the first length that gets the prefix.
  const std::string at247 = "C:\\" + std::string(244, 'a');
  const std::string at248 = "C:\\" + std::string(245, 'a');
  const std::string deep = std::string(60, 'd') + "\\" + std::string(60, 'e') + "\\" +
                           std::string(60, 'f') + "\\" + std::string(60, 'g');
  struct Case {
    const char* name;
    std::string path;
    std::string want;  // as UTF-8
  } cases[] = {
      {"short absolute: Windows cleans it", "C:\\mods/sub\\.\\a.jar", "C:\\mods/sub\\.\\a.jar"},
      {"247 bytes", at247, at247},
      {"248 bytes", at248, "\\\\?\\" + at248},
      {"long, with / . .. and doubled separators, cleaned as Windows would",
       "C:/mods//x\\..\\.\\" + deep + "/a.jar", "\\\\?\\C:\\mods\\" + deep + "\\a.jar"},
      {"long share path: begins with two backslashes", "\\\\host\\share\\" + deep,
       "\\\\host\\share\\" + deep},
      {"long share path with slashes, which Windows reads alike", "//host/share/" + deep,
       "//host/share/" + deep},
      {"already prefixed", "\\\\?\\C:\\" + deep, "\\\\?\\C:\\" + deep},
      {"long relative", deep + "\\" + deep, deep + "\\" + deep},
      {"long, rooted without a drive", "\\" + deep + "\\" + deep, "\\" + deep + "\\" + deep},
      {"non-ASCII", "C:\\mods\\\xC3\xA9t\xC3\xA9\\\xF0\x9F\x98\x80.jar",
       "C:\\mods\\\xC3\xA9t\xC3\xA9\\\xF0\x9F\x98\x80.jar"},
      {"names close to reserved ones", "C:\\CONSOLE\\com10\\lpt\\nul_\\.minecraft\\CON1.jar",
       "C:\\CONSOLE\\com10\\lpt\\nul_\\.minecraft\\CON1.jar"},
      {"a drive alone", "C:", "C:"},
      {"parent elements in a relative path", "..\\x\\..\\y", "..\\x\\..\\y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = systemPath(c.path);
    ASSERT_EQ(got.error, 0u);
    EXPECT_EQ(sys::narrow(got.wide), c.want);
  }
  // The two forms of the long path above name the same file once Windows has cleaned them.
  EXPECT_EQ(systemPath("C:\\mods\\" + deep + "\\a.jar").wide,
            systemPath("C:/mods//x\\..\\.\\" + deep + "/a.jar").wide);
}

TEST(WinSystemPath, RefusesNamesWindowsWouldRefuseOrReadAsAnotherFile) {
  const std::string huge(32768, 'x');
  struct Case {
    const char* name;
    std::string path;
    unsigned long error;
  } cases[] = {
      {"empty: reads as missing", "", ERROR_FILE_NOT_FOUND},
      {"invalid UTF-8", "C:\\mods\\a\xFF.jar", ERROR_INVALID_NAME},
      {"UTF-8 of a surrogate", "C:\\mods\\\xED\xA0\x80.jar", ERROR_INVALID_NAME},
      {"overlong UTF-8", "C:\\mods\\\xC0\xAF.jar", ERROR_INVALID_NAME},
      {"embedded NUL", std::string("C:\\mods\\a\0b.jar", 15), ERROR_INVALID_NAME},
      {"device name", "C:\\mods\\CON", ERROR_INVALID_NAME},
      {"device name, any case and extension", "C:\\mods\\nul.txt", ERROR_INVALID_NAME},
      {"device name with blanks before the extension", "C:\\mods\\aux .tar.gz", ERROR_INVALID_NAME},
      {"serial port", "C:\\mods\\com1.jar", ERROR_INVALID_NAME},
      {"printer port with a superscript digit", "C:\\mods\\LPT\xC2\xB9", ERROR_INVALID_NAME},
      {"console input", "C:\\mods\\CONIN$", ERROR_INVALID_NAME},
      {"device name as a folder on the path", "C:\\PRN\\a.jar", ERROR_INVALID_NAME},
      {"device name in a relative path", "mods/con", ERROR_INVALID_NAME},
      {"a colon: an NTFS stream", "C:\\mods\\a:b", ERROR_INVALID_NAME},
      {"a stream of a folder", "C:\\mods:x\\a.jar", ERROR_INVALID_NAME},
      {"a stream in a relative path", "ab:c", ERROR_INVALID_NAME},
      {"trailing dot", "C:\\mods\\a.jar.", ERROR_INVALID_NAME},
      {"trailing blank", "C:\\mods\\a.jar ", ERROR_INVALID_NAME},
      {"trailing dot on a folder", "C:\\mods.\\a.jar", ERROR_INVALID_NAME},
      {"three dots", "C:\\mods\\...\\a.jar", ERROR_INVALID_NAME},
      {"wildcard", "C:\\mods\\*.jar", ERROR_INVALID_NAME},
      {"quote", "C:\\mods\\\"a\".jar", ERROR_INVALID_NAME},
      {"control character", "C:\\mods\\a\tb.jar", ERROR_INVALID_NAME},
      {"'..' in a prefixed path, not interpreted there", "\\\\?\\C:\\mods\\..\\a.jar",
       ERROR_INVALID_NAME},
      {"'/' in a prefixed path, not a separator there", "\\\\?\\C:\\mods/a.jar",
       ERROR_INVALID_NAME},
      {"over 32767 UTF-16 units", huge, ERROR_FILENAME_EXCED_RANGE},
      {"over 32767 once prefixed", "C:\\" + std::string(32761, 'y'), ERROR_FILENAME_EXCED_RANGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = systemPath(c.path);
    EXPECT_EQ(got.error, c.error);
    EXPECT_TRUE(got.wide.empty());
  }
  // The limits themselves pass: 32767 units, three-byte characters counting one each.
  EXPECT_EQ(systemPath(std::string(32767, 'x')).error, 0u);
  EXPECT_EQ(systemPath("C:\\" + std::string(32760, 'y')).error, 0u);
  std::string wideChars;
  for (int i = 0; i < 32767; ++i) wideChars += "\xE2\x82\xAC";
  EXPECT_EQ(systemPath(wideChars).error, 0u);
  EXPECT_EQ(systemPath(wideChars + "x").error,
            static_cast<unsigned long>(ERROR_FILENAME_EXCED_RANGE));
}

// The codes Wine does not produce as Windows would (a bad network path is 3 under Wine) go
// through the same mapping as the ones it does.
TEST(WinErrors, CodesMapToNotExistAndReadableReasons) {
  struct Case {
    unsigned long code;
    bool notExist;
  } cases[] = {
      {ERROR_FILE_NOT_FOUND, true}, {ERROR_PATH_NOT_FOUND, true},
      {ERROR_BAD_NETPATH, true},    {ERROR_BAD_NET_NAME, false},
      {ERROR_ACCESS_DENIED, false}, {ERROR_SHARING_VIOLATION, false},
      {ERROR_INVALID_NAME, false},  {ERROR_FILENAME_EXCED_RANGE, false},
      {ERROR_DISK_FULL, false},     {ERROR_LOCK_VIOLATION, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const std::string reason = reasonText(c.code);
    EXPECT_NE(reason, "error " + std::to_string(c.code)) << "no system text";
    ASSERT_FALSE(reason.empty());
    EXPECT_TRUE(reason[0] < 'A' || reason[0] > 'Z') << reason;
    EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos) << reason;
    EXPECT_NE(reason.back(), '.') << reason;

    const Error e = win32::platformError("open", "\\\\nosuchhost\\share\\a.jar", c.code);
    EXPECT_EQ(e.text(), "open \\\\nosuchhost\\share\\a.jar: " + reason);
    EXPECT_EQ(e.sysCode(), static_cast<int>(c.code));
    EXPECT_EQ(isNotExist(e), c.notExist);
    EXPECT_EQ(isNotExist(errorf("impossible d'ouvrir %s: %w", "x", e)), c.notExist);
  }
  // A code without a system text still says which.
  EXPECT_EQ(reasonText(0x2000F00Du), "error 536932365");
  EXPECT_FALSE(isNotExist(Error("open x: no", 0)));
}

TEST(WinFileOpen, FailuresQuoteThePathAsPassedAndTellMissingApart) {
  TempDir dir;
  writeFile(dir / "file.jar", "x");
  struct Case {
    const char* name;
    bool create;  // createTruncate rather than openRead
    std::string path;
    unsigned long code;
    bool notExist;
  };
  const Case cases[] = {
      {"missing file", false, dir / "missing.jar", ERROR_FILE_NOT_FOUND, true},
      {"missing folder on the path", false, dir / "nope/x.jar", ERROR_PATH_NOT_FOUND, true},
      {"file where a folder should be", false, dir / "file.jar\\x.jar", ERROR_PATH_NOT_FOUND, true},
      {"empty path", false, "", ERROR_FILE_NOT_FOUND, true},
      {"create in a missing folder", true, dir / "nope\\x.jar", ERROR_PATH_NOT_FOUND, true},
      {"create with empty path", true, "", ERROR_FILE_NOT_FOUND, true},
      {"wildcard", false, dir / "*.jar", ERROR_INVALID_NAME, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = c.create ? File::createTruncate(c.path) : File::openRead(c.path);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().text(), "open " + c.path + ": " + reasonText(c.code));
    EXPECT_EQ(file.error().sysCode(), static_cast<int>(c.code));
    EXPECT_EQ(isNotExist(file.error()), c.notExist);
  }
}

// Every refused name fails in the operation's own form and leaves nothing behind: no device
// opened, no stream, no file under a stripped name, nothing cut short at a NUL.
TEST(WinFileOpen, RefusedNamesFailCleanlyAndWriteNothing) {
  TempDir dir;
  writeFile(dir / "keep.jar", "keep");
  const std::string names[] = {
      "CON",
      "nul.txt",
      "Com1.jar",
      "keep.jar:stream",
      "a:b",
      "a.jar.",
      "a.jar ",
      "a\xFF.jar",
      std::string("a\0b.jar", 7),
      "sub.\\a.jar",
      std::string(32800, 'L'),
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name.substr(0, 40));
    const std::string path = dir / name;
    const unsigned long code = name.size() > 32767 ? ERROR_FILENAME_EXCED_RANGE
                                                   : static_cast<unsigned long>(ERROR_INVALID_NAME);
    const std::string reason = reasonText(code);

    auto created = File::createTruncate(path);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().text(), "open " + path + ": " + reason);
    EXPECT_FALSE(isNotExist(created.error()));
    auto opened = File::openRead(path);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().text(), "open " + path + ": " + reason);

    Status moved = rename(dir / "keep.jar", path);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().text(), "rename " + (dir / "keep.jar") + " " + path + ": " + reason);
    Status made = mkdirAll(path + "\\x");
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().text(), "mkdir " + path + "\\x: " + reason);
    Status removed = remove(path);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().text(), "remove " + path + ": " + reason);
  }
  EXPECT_EQ(listDir(dir.native()), std::vector<std::wstring>{L"keep.jar"});
  EXPECT_EQ(readFile(dir / "keep.jar"), "keep");
}

TEST(WinFileOpen, Utf8NamesReachTheSameFilesAsTheWideApi) {
  TempDir dir;
  const std::string name = "\xC3\xA9t\xC3\xA9 \xE6\x97\xA5\xF0\x9F\x98\x80.jar";
  auto out = File::createTruncate(dir.path() + "/" + name);
  ASSERT_THAT(out, test::IsOk());
  ASSERT_TRUE(out->writeAll(bytes("contenu")));
  ASSERT_TRUE(out->close());
  EXPECT_EQ(listDir(dir.native()),
            std::vector<std::wstring>{L"\u00e9t\u00e9 \u65e5\U0001F600.jar"});
  auto in = File::openRead(dir / name);
  ASSERT_THAT(in, test::IsOk());
  EXPECT_EQ(in->path(), dir / name);
  auto text = readAll(*in);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "contenu");
}

TEST(WinFileRead, AFolderOpensAndItsFirstReadFails) {
  TempDir dir;
  auto file = File::openRead(dir.path());
  ASSERT_THAT(file, test::IsOk());
  std::byte buf[16];
  auto n = file->read(buf);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text(), "read " + dir.path() + ": is a directory");
  EXPECT_FALSE(isNotExist(n.error()));

  ASSERT_TRUE(file->close());
  auto closed = file->read(buf);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().text(), "read " + dir.path() + ": " + reasonText(ERROR_INVALID_HANDLE));
}

// Reading does not lock the file; a file another program holds without read sharing cannot be
// opened, and that is not "missing".
TEST(WinFileSharing, ReadersShareAndAHolderWithoutReadSharingRefuses) {
  TempDir dir;
  const std::string path = dir / "a.jar";
  writeFile(path, "abc");
  {
    auto reading = File::openRead(path);
    ASSERT_THAT(reading, test::IsOk());
    Holder writer(path, FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_NE(writer.h, INVALID_HANDLE_VALUE) << "the reader locked the file: " << GetLastError();
  }
  {
    Holder exclusive(path, 0);
    ASSERT_NE(exclusive.h, INVALID_HANDLE_VALUE);
    auto file = File::openRead(path);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().text(), "open " + path + ": " + reasonText(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(file.error().sysCode(), ERROR_SHARING_VIOLATION);
    EXPECT_FALSE(isNotExist(file.error()));
  }
  {
    // The temporary file is shared for reading and writing while it is written.
    auto temp = File::createTruncate(dir / "b.download");
    ASSERT_THAT(temp, test::IsOk());
    ASSERT_TRUE(temp->writeAll(bytes("xy")));
    Holder other(dir / "b.download", FILE_SHARE_READ | FILE_SHARE_WRITE);
    EXPECT_NE(other.h, INVALID_HANDLE_VALUE) << GetLastError();
    auto again = File::openRead(dir / "b.download");
    ASSERT_THAT(again, test::IsOk());
  }
}

TEST(WinFileCreate, TruncatesWritesAndRefusesAFolder) {
  TempDir dir;
  writeFile(dir / "old.jar", "0123456789");
  auto file = File::createTruncate(dir / "old.jar");
  ASSERT_THAT(file, test::IsOk());
  ASSERT_TRUE(file->writeAll(bytes("ab")));
  ASSERT_TRUE(file->writeAll({}));
  ASSERT_TRUE(file->close());
  ASSERT_TRUE(file->close());
  EXPECT_EQ(readFile(dir / "old.jar"), "ab");
  // An ordinary file, not a read-only one.
  const DWORD attrs = GetFileAttributesW(native(dir / "old.jar").c_str());
  EXPECT_EQ(attrs & FILE_ATTRIBUTE_READONLY, 0u);

  stdfs::create_directory(native(dir / "a.jar.download"));
  auto folder = File::createTruncate(dir / "a.jar.download");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text(), "open " + (dir / "a.jar.download") + ": is a directory");
  EXPECT_FALSE(isNotExist(folder.error()));
  EXPECT_TRUE(stdfs::is_directory(native(dir / "a.jar.download")));
}

// The handles this process holds on the file named `name` (found by their final path).
std::vector<HANDLE> handlesOn(std::wstring_view name) {
  std::vector<HANDLE> found;
  wchar_t buf[1024];
  for (std::uintptr_t v = 4; v < (1u << 16); v += 4) {
    HANDLE h = reinterpret_cast<HANDLE>(v);
    if (GetFileType(h) != FILE_TYPE_DISK) continue;
    const DWORD n = GetFinalPathNameByHandleW(h, buf, 1024, FILE_NAME_NORMALIZED);
    if (n > 0 && n < 1024 && std::wstring_view(buf, n).ends_with(name)) found.push_back(h);
  }
  return found;
}

// The processes Tessaril starts (the web view runtime's installer, the web view's own processes)
// must not get the mods' files open behind its back: neither the reading nor the writing handle is
// inheritable.
TEST(WinFileHandles, NeitherOpenNorCreateHandsItsHandleToChildProcesses) {
  TempDir dir;
  writeFile(dir / "read-me.jar", "x");
  auto reading = File::openRead(dir / "read-me.jar");
  auto writing = File::createTruncate(dir / "write-me.jar.download");
  ASSERT_TRUE(reading && writing);
  for (std::wstring_view name : {L"\\read-me.jar", L"\\write-me.jar.download"}) {
    const auto handles = handlesOn(name);
    ASSERT_EQ(handles.size(), 1u) << sys::narrow(name);
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(handles[0], &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u) << sys::narrow(name);
  }
  ASSERT_TRUE(reading->close());
  ASSERT_TRUE(writing->close());
  EXPECT_TRUE(handlesOn(L"\\read-me.jar").empty());
}

// A symbolic link planted at the temporary file's name is refused, and what it points to is left
// alone. Creating one needs a privilege (or developer mode) on Windows and is not supported by
// every Wine; without it, the case cannot be shown here.
TEST(WinFileCreate, RefusesALinkAtItsOwnName) {
  TempDir dir;
  TempDir outside;
  writeFile(outside / "victim.jar", "intact");
  const std::string link = dir / "a.jar.download";
  if (!CreateSymbolicLinkW(native(link).c_str(), native(outside / "victim.jar").c_str(), 0) &&
      !CreateSymbolicLinkW(native(link).c_str(), native(outside / "victim.jar").c_str(),
                           SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "cannot create a symbolic link here: error " << GetLastError();
  }
  const DWORD attrs = GetFileAttributesW(native(link).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    GTEST_SKIP() << "no reparse point was made (Wine 8 makes none, and hides Unix links)";
  }
  auto file = File::createTruncate(link);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().text(), "open " + link + ": " + reasonText(681));
  EXPECT_FALSE(isNotExist(file.error()));
  EXPECT_EQ(readFile(outside / "victim.jar"), "intact");
}

// The temporary download file is always a new file of our own: what stood at its name is removed
// first, never written through. A file another program holds without letting it be removed is an
// error, not a file to write into.
TEST(WinFileCreateNew, ReplacesWhatStandsAtTheNameAndNeverWritesThroughIt) {
  TempDir dir;
  TempDir outside;
  writeFile(outside / "victim.jar", "intact");
  writeFile(dir / "leftover.download", "a much longer leftover");
  ASSERT_TRUE(CreateHardLinkW(native(dir / "hard.download").c_str(),
                              native(outside / "victim.jar").c_str(), nullptr));
  for (const char* name : {"fresh.download", "leftover.download", "hard.download"}) {
    SCOPED_TRACE(name);
    auto file = File::createFresh(dir / name);
    ASSERT_THAT(file, test::IsOk());
    ASSERT_TRUE(file->writeAll(bytes("new")));
    ASSERT_TRUE(file->close());
    EXPECT_EQ(readFile(dir / name), "new");
    BY_HANDLE_FILE_INFORMATION info{};
    Holder look(dir / name, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    ASSERT_TRUE(GetFileInformationByHandle(look.h, &info));
    EXPECT_EQ(info.nNumberOfLinks, 1u);
    EXPECT_EQ(info.dwFileAttributes & FILE_ATTRIBUTE_READONLY, 0u);
  }
  EXPECT_EQ(readFile(outside / "victim.jar"), "intact");

  // Held by another program that lets others write but not remove it: left alone, and said so.
  writeFile(dir / "held.download", "someone else's");
  {
    Holder other(dir / "held.download", FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(other.h, INVALID_HANDLE_VALUE);
    auto file = File::createFresh(dir / "held.download");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().text(),
              "remove " + (dir / "held.download") + ": " +
                  reasonText(static_cast<unsigned long>(file.error().sysCode())));
    EXPECT_FALSE(isNotExist(file.error()));
  }
  EXPECT_EQ(readFile(dir / "held.download"), "someone else's");
  // Held by one that lets it be removed: whatever the system then allows, nothing reaches the
  // holder's file.
  writeFile(dir / "shared.download", "someone else's");
  {
    Holder other(dir / "shared.download", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
    ASSERT_NE(other.h, INVALID_HANDLE_VALUE);
    auto file = File::createFresh(dir / "shared.download");
    if (file) {
      ASSERT_TRUE(file->writeAll(bytes("new")));
    }
    char seen[64] = {};
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(other.h, seen, sizeof seen, &n, nullptr));
    EXPECT_EQ(std::string(seen, n), "someone else's");
  }

  stdfs::create_directory(native(dir / "folder.download"));
  auto folder = File::createFresh(dir / "folder.download");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text(), "open " + (dir / "folder.download") + ": is a directory");
  EXPECT_TRUE(stdfs::is_directory(native(dir / "folder.download")));
  auto missing = File::createFresh(dir / "nope\\a.download");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotExist(missing.error())) << missing.error().text();
}

// An antivirus, an indexer or a cloud client looks at a new file for a moment: the rename waits
// for it, and a holder that never lets go gets the system's answer, after about two seconds.
TEST(WinRename, WaitsForAHolderToLetGoAndFailsAsBeforeWhenItNeverDoes) {
  TempDir dir;
  struct Case {
    const char* name;
    bool holdSource;  // else the file it replaces
    bool letsGo;
  } cases[] = {
      {"new file held a moment", true, true},
      {"replaced file held a moment", false, true},
      {"new file held for good", true, false},
      {"replaced file held for good", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string from = dir / "a.jar.download", to = dir / "a.jar";
    writeFile(from, "nouveau");
    writeFile(to, "ancien");
    // Reading, as such programs do, without letting the file be renamed or replaced.
    auto holder =
        std::make_unique<Holder>(c.holdSource ? from : to, FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(holder->h, INVALID_HANDLE_VALUE);
    std::thread release;
    if (c.letsGo) {
      release = std::thread([&holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        holder.reset();
      });
    }
    const auto began = std::chrono::steady_clock::now();
    Status s = rename(from, to);
    const auto waited = std::chrono::steady_clock::now() - began;
    if (release.joinable()) release.join();
    holder.reset();
    if (c.letsGo) {
      EXPECT_TRUE(s) << s.error().text();
      EXPECT_EQ(readFile(to), "nouveau");
    } else {
      ASSERT_FALSE(s);
      // The system's own reason, in the usual form: the waiting changes nothing in the message.
      const auto code = static_cast<unsigned long>(s.error().sysCode());
      EXPECT_TRUE(code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED) << code;
      EXPECT_EQ(s.error().text(), "rename " + from + " " + to + ": " + reasonText(code));
      EXPECT_EQ(readFile(to), "ancien");
      EXPECT_EQ(readFile(from), "nouveau");
      // Not a measure of speed: it tried again for a while before giving up.
      EXPECT_GE(waited, std::chrono::milliseconds(1500));
    }
    stdfs::remove(native(from));
  }
}

TEST(WinRename, ReplacesAFileAndFailsOntoAFolderOrAHeldFileOrFromNothing) {
  TempDir dir;
  writeFile(dir / "a.download", "nouveau");
  writeFile(dir / "a.jar", "ancien contenu");
  ASSERT_TRUE(rename(dir / "a.download", dir.path() + "/a.jar"));
  EXPECT_EQ(readFile(dir / "a.jar"), "nouveau");
  EXPECT_FALSE(stdfs::exists(native(dir / "a.download")));

  stdfs::create_directory(native(dir / "folder.jar"));
  writeFile(dir / "b.download", "b");
  writeFile(dir / "held.jar", "held");
  // The game holding the file open, as it does, without letting it be deleted.
  Holder game(dir / "held.jar", FILE_SHARE_READ | FILE_SHARE_WRITE);
  ASSERT_NE(game.h, INVALID_HANDLE_VALUE);
  struct Case {
    const char* name;
    std::string from, to, reason;
    bool notExist;
  } cases[] = {
      {"onto a folder", dir / "b.download", dir / "folder.jar", "is a directory", false},
      {"onto a held file", dir / "b.download", dir / "held.jar", reasonText(ERROR_ACCESS_DENIED),
       false},
      {"from nothing", dir / "none", dir / "c.jar", reasonText(ERROR_FILE_NOT_FOUND), true},
      {"into a missing folder", dir / "b.download", dir / "nope\\c.jar",
       reasonText(ERROR_PATH_NOT_FOUND), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status s = rename(c.from, c.to);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "rename " + c.from + " " + c.to + ": " + c.reason);
    EXPECT_EQ(isNotExist(s.error()), c.notExist);
  }
  EXPECT_EQ(readFile(dir / "b.download"), "b");
  EXPECT_EQ(readFile(dir / "held.jar"), "held");
  EXPECT_TRUE(stdfs::is_empty(native(dir / "folder.jar")));
}

TEST(WinFolder, ListsNamesOfAnyScriptAndResolvesThemToTheirFinalPath) {
  TempDir dir;
  stdfs::create_directory(native(dir / "rel\xC3\xA9"));
  writeFile(dir / "rel\xC3\xA9\\\xE6\xA8\xA1\xE7\xBB\x84.jar", "x");
  writeFile(dir / "a.jar", "abc");
  auto listed = listFolder(dir.path());
  ASSERT_THAT(listed, test::IsOk());
  std::vector<std::pair<std::string, Kind>> got;
  for (const FolderEntry& e : *listed) got.emplace_back(e.name, e.kind);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::pair<std::string, Kind>>{{"a.jar", Kind::File},
                                                            {"rel\xC3\xA9", Kind::Folder}}));

  const std::string real = resolve(dir.path()).value().path;
  auto file = resolve(dir.path() + "/rel\xC3\xA9/./\xE6\xA8\xA1\xE7\xBB\x84.jar");
  ASSERT_THAT(file, test::IsOk());
  EXPECT_EQ(file->path, real + "\\rel\xC3\xA9\\\xE6\xA8\xA1\xE7\xBB\x84.jar");
  EXPECT_EQ(file->kind, Kind::File);
  EXPECT_EQ(file->size, 1u);
  EXPECT_EQ(resolve(dir / "a.jar").value().size, 3u);

  auto missing = resolve(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotExist(missing.error()));
  auto none = listFolder(dir / "missing");
  ASSERT_FALSE(none);
  EXPECT_TRUE(isNotExist(none.error()));
  EXPECT_EQ(none.error().text(),
            "open " + (dir / "missing") + ": " +
                reasonText(static_cast<unsigned long>(none.error().sysCode())));
}

// Wine makes neither junctions nor symbolic links (and shows a Linux link as what it leads to), so
// what the layer makes of the system's answers is shown on the answers themselves.
TEST(WinFolder, TellsLinksAndJunctionsFromWhatTheyHoldAndWritesFinalPathsPlainly) {
  struct Case {
    DWORD attributes, tag;
    Kind kind;
  } cases[] = {
      {FILE_ATTRIBUTE_ARCHIVE, 0, Kind::File},
      {FILE_ATTRIBUTE_DIRECTORY, 0, Kind::Folder},
      {FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_SYMLINK, Kind::Link},
      {FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, IO_REPARSE_TAG_SYMLINK, Kind::Link},
      {FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, IO_REPARSE_TAG_MOUNT_POINT,
       Kind::Junction},
      {FILE_ATTRIBUTE_REPARSE_POINT, 0xA000001D, Kind::Link},  // a WSL link
      // A cloud placeholder (OneDrive) and a deduplicated file are what they hold.
      {FILE_ATTRIBUTE_REPARSE_POINT, 0x9000001A, Kind::File},
      {FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, 0x9000701A, Kind::Folder},
      {FILE_ATTRIBUTE_REPARSE_POINT, 0x80000013, Kind::File},
      // Wine's view of a Linux link to a folder: a reparse point without a tag.
      {FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, 0, Kind::Folder},
      {FILE_ATTRIBUTE_DEVICE, 0, Kind::Other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.attributes) + " " + std::to_string(c.tag));
    EXPECT_EQ(win32::kindOf(c.attributes, c.tag), c.kind);
  }
  EXPECT_EQ(win32::fromFinalPath(L"\\\\?\\C:\\mods\\a.jar"), "C:\\mods\\a.jar");
  EXPECT_EQ(win32::fromFinalPath(L"\\\\?\\UNC\\host\\share\\a.jar"), "\\\\host\\share\\a.jar");
  EXPECT_EQ(win32::fromFinalPath(L"C:\\x"), "C:\\x");
}

TEST(WinRemove, RemovesFilesOnly) {
  TempDir dir;
  writeFile(dir / "a.download", "x");
  ASSERT_TRUE(remove(dir.path() + "/a.download"));
  EXPECT_FALSE(stdfs::exists(native(dir / "a.download")));

  stdfs::create_directory(native(dir / "folder"));
  Status missing = remove(dir / "a.download");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(),
            "remove " + (dir / "a.download") + ": " + reasonText(ERROR_FILE_NOT_FOUND));
  Status folder = remove(dir / "folder");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text(), "remove " + (dir / "folder") + ": is a directory");
  EXPECT_TRUE(stdfs::is_directory(native(dir / "folder")));
}

TEST(WinMkdirAll, CreatesMissingParentsAndNamesWhatFailed) {
  TempDir dir;
  writeFile(dir / "file", "x");
  struct Case {
    const char* name;
    std::string path;
    std::string error;  // empty: success
    std::string made;   // a folder that must exist afterwards
  };
  const Case cases[] = {
      {"nested, mixed separators", dir.path() + "\\.minecraft\\mods/sub", "",
       dir / ".minecraft\\mods\\sub"},
      {"already there", dir / ".minecraft\\mods", "", dir / ".minecraft\\mods"},
      {"trailing separators", dir.path() + "\\t\\u\\\\", "", dir / "t\\u"},
      {"doubled separators", dir / "d//e", "", dir / "d\\e"},
      {"a drive root", dir.path().substr(0, 3), "", dir.path().substr(0, 3)},
      {"file at the path", dir / "file", "mkdir " + (dir / "file") + ": not a directory", ""},
      {"file on the path", dir.path() + "\\file\\x\\y",
       "mkdir " + dir.path() + "\\file: not a directory", ""},
      {"empty path", "", "mkdir : " + reasonText(ERROR_FILE_NOT_FOUND), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status s = mkdirAll(c.path, 0755);
    if (c.error.empty()) {
      EXPECT_TRUE(s) << s.error().text();
      EXPECT_TRUE(stdfs::is_directory(native(c.made)));
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().text(), c.error);
    }
  }
}

// A mods folder deep enough that its files' paths are past the classic limit of 260. Under Wine
// paths this long work without the prefix too, so this shows the prefixed calls work end to
// end; that the prefix is given is shown by WinSystemPath above.
TEST(WinLongPaths, TheWholeDownloadSequenceWorksDeepDown) {
  TempDir dir;
  std::string deep = dir.path();
  for (char c = 'a'; c < 'g'; ++c) deep += "\\" + std::string(50, c);
  ASSERT_GT(deep.size(), 300u);
  const std::string dest = deep + "\\mod.jar";
  const std::string temp = dest + ".download";
  ASSERT_EQ(systemPath(temp).wide.substr(0, 4), L"\\\\?\\");

  ASSERT_TRUE(mkdirAll(deep + "\\", 0755));
  ASSERT_TRUE(mkdirAll(deep, 0755));
  auto old = File::createTruncate(dest);
  ASSERT_THAT(old, test::IsOk());
  ASSERT_TRUE(old->writeAll(bytes("ancien")));
  ASSERT_TRUE(old->close());
  auto out = File::createTruncate(temp);
  ASSERT_THAT(out, test::IsOk());
  ASSERT_TRUE(out->writeAll(bytes("nouveau")));
  ASSERT_TRUE(out->close());
  ASSERT_TRUE(rename(temp, dest));

  // The same file through "/", "." and ".." elements, which the prefix would otherwise keep
  // from being interpreted.
  std::string messy = dir.path() + "/" + std::string(50, 'a') + "/./../" + std::string(50, 'a');
  for (char c = 'b'; c < 'g'; ++c) messy += "//" + std::string(50, c);
  auto in = File::openRead(messy + "/mod.jar");
  ASSERT_THAT(in, test::IsOk());
  auto text = readAll(*in);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "nouveau");
  ASSERT_TRUE(in->close());

  ASSERT_TRUE(remove(dest));
  auto gone = File::openRead(dest);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(isNotExist(gone.error()));
  EXPECT_EQ(gone.error().text(), "open " + dest + ": " + reasonText(ERROR_FILE_NOT_FOUND));
}

// Root passes every permission check under Wine, which Windows never does for anyone: the case
// means something only for an ordinary user.
TEST(WinPermissions, AReadOnlyFileRefusesTheTemporaryFileOpen) {
  const char* user = std::getenv("USER");
  const char* userName = std::getenv("USERNAME");
  if ((user != nullptr && std::string_view(user) == "root") ||
      (userName != nullptr && std::string_view(userName) == "root")) {
    GTEST_SKIP() << "running as root under Wine, which ignores read-only files";
  }
  TempDir dir;
  writeFile(dir / "a.jar.download", "old");
  ASSERT_TRUE(SetFileAttributesW(native(dir / "a.jar.download").c_str(), FILE_ATTRIBUTE_READONLY));
  auto file = File::createTruncate(dir / "a.jar.download");
  SetFileAttributesW(native(dir / "a.jar.download").c_str(), FILE_ATTRIBUTE_NORMAL);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().text(),
            "open " + (dir / "a.jar.download") + ": " + reasonText(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(isNotExist(file.error()));
  EXPECT_EQ(readFile(dir / "a.jar.download"), "old");
}

}  // namespace
}  // namespace tessaril::fs
