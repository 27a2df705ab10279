// The integrity check over the Win32 file layer: what Windows alone can do to a file the check
// reads (another program holding it with or without read sharing) and paths that need the long
// form.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "app/verify_file.hpp"
#include "crypto/sha256.hpp"
#include "fs/file.hpp"
#include "fs/file_win32.hpp"
#include "fs/read_ahead.hpp"
#include "support/files.hpp"
#include "support/matchers.hpp"
#include "sys/win32/utf16.hpp"

namespace tessaril {
namespace {

// SHA-256 of "abc".
constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

std::wstring wide(const std::string& s) {
  return sys::widen(s).value();
}

TEST(VerifyFileWin32, AFileHeldWithoutReadSharingCannotBeOpened) {
  test::TempDir dir;
  const std::string path = dir.file("held.jar");
  test::writeFile(path, "abc");
  HANDLE held = CreateFileW(wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto r = verifyFile(path, kAbc);
  CloseHandle(held);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "impossible d'ouvrir " + path + ": open " + path + ": " +
                                  fs::win32::reasonText(ERROR_SHARING_VIOLATION));
  // Once it is let go, the same file matches.
  auto again = verifyFile(path, kAbc);
  ASSERT_TRUE(again);
  EXPECT_TRUE(*again);
}

TEST(VerifyFileWin32, AProgramWritingTheJarKeepsWritingWhileItIsChecked) {
  // A launcher or a running game holding the jar open for writing, with read sharing: the check
  // reads it as before, and never stops that program from cutting the file short meanwhile (a
  // mapped view of the file would: Windows refuses to truncate a file that is mapped).
  test::TempDir dir;
  const std::string path = dir.file("held.jar");
  std::string content(6 << 20, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 251);
  test::writeFile(path, content);
  crypto::Sha256 h;
  h.update(std::as_bytes(std::span(content)));
  const std::string digest = crypto::digestText(h.finish());
  HANDLE writer =
      CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE) << GetLastError();

  auto whole = verifyFile(path, digest);
  ASSERT_THAT(whole, test::IsOk());
  EXPECT_TRUE(*whole);

  auto file = fs::File::openRead(path);
  ASSERT_THAT(file, test::IsOk());
  std::size_t taken = 0;
  {
    fs::ReadAhead blocks(*file);
    for (bool cut = false;;) {
      auto block = blocks.next();
      ASSERT_THAT(block, test::IsOk());
      if (block->empty()) break;
      taken += block->size();
      if (!cut && taken >= (1 << 20)) {
        cut = true;
        LARGE_INTEGER at{};
        at.QuadPart = 2 << 20;
        ASSERT_TRUE(SetFilePointerEx(writer, at, nullptr, FILE_BEGIN));
        EXPECT_TRUE(SetEndOfFile(writer)) << GetLastError();
      }
    }
  }
  CloseHandle(writer);
  EXPECT_GE(taken, std::size_t{2} << 20);
  EXPECT_LT(taken, content.size());
}

TEST(VerifyFileWin32, MissingFilesAndFoldersAreNoMatchWithoutError) {
  test::TempDir dir;
  for (const std::string& path :
       {dir.file("none.jar"), dir.file("no\\such\\folder\\x.jar"), std::string()}) {
    SCOPED_TRACE(path);
    auto r = verifyFile(path, kAbc);
    ASSERT_THAT(r, test::IsOk());
    EXPECT_FALSE(*r);
  }
}

TEST(VerifyFileWin32, DeepInsideTheModsFolderThroughTheLongForm) {
  test::TempDir dir;
  std::string base = dir.path();
  for (char& c : base) c = c == '/' ? '\\' : c;  // the long form takes backslashes only
  std::string path = base;
  while (path.size() < 300) path += "\\a-rather-long-folder-name";
  const std::string file = path + "\\deep.jar";
  std::string made = base;
  for (std::size_t at = made.size(); at < path.size();) {
    const std::size_t next = path.find('\\', at + 1);
    made = path.substr(0, next);
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + wide(made)).c_str(), nullptr)) << GetLastError();
    at = next == std::string::npos ? path.size() : next;
  }
  HANDLE h = CreateFileW((L"\\\\?\\" + wide(file)).c_str(), GENERIC_WRITE, 0, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(h, "abc", 3, &written, nullptr);
  CloseHandle(h);
  auto r = verifyFile(file, kAbc);
  ASSERT_THAT(r, test::IsOk());
  EXPECT_TRUE(*r);
}

}  // namespace
}  // namespace tessaril
