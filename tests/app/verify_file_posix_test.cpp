// The integrity check on Linux: FIFOs, file modes and /proc/self/fd (Windows' is in app_win32/).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <string>

#include "app/verify_file.hpp"
#include "crypto/sha256.hpp"
#include "fs/ordinary_user_posix.hpp"
#include "support/files.hpp"
#include "support/matchers.hpp"

namespace tessaril {
namespace {

using test::asOrdinaryUser;
using test::TempDir;
using test::writeFile;

constexpr const char* kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr const char* kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// One million "a": thirty whole 32 KiB blocks and a partial one.
constexpr const char* kMillion = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::size_t openDescriptors() {
  return static_cast<std::size_t>(std::distance(
      std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

std::string sha256Of(const std::string& content) {
  crypto::Sha256 h;
  h.update(std::as_bytes(std::span(content)));
  return crypto::digestText(h.finish());
}

TEST(VerifyFile, AnswersAndErrorsForEachKindOfPathAndDigest) {
  TempDir dir;
  writeFile(dir / "abc.jar", "abc");
  writeFile(dir / "empty.jar", "");
  writeFile(dir / "million.jar", std::string(1000000, 'a'));
  // Past the blocks read ahead on another thread, twice over; a different last byte must show.
  std::string large(9 * 1024 * 1024 + 5, '\0');
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 % 253);
  writeFile(dir / "large.jar", large);
  const std::string largeDigest = sha256Of(large);
  large.back() ^= 1;
  const std::string otherLastByte = sha256Of(large);
  std::filesystem::create_directories(dir / "mods/sub");
  writeFile(dir / "mods/sub/x.jar", "abc");
  std::filesystem::create_directories(dir / "folder.jar");
  const std::string abc = kAbc;
  const std::string nul = dir.path() + std::string("/a\0b.jar", 8);
  const std::string folder = dir.path() + "\\folder.jar";

  struct Case {
    const char* name;
    std::string path;
    std::string expected;
    bool match;
    std::string error;  // empty: no error
  };
  const Case cases[] = {
      {"match", dir / "abc.jar", abc, true, ""},
      {"expected in capitals", dir / "abc.jar", upper(abc), true, ""},
      {"other content", dir / "abc.jar", kEmpty, false, ""},
      {"leading blank", dir / "abc.jar", " " + abc, false, ""},
      {"trailing blank", dir / "abc.jar", abc + " ", false, ""},
      {"trailing newline", dir / "abc.jar", abc + "\n", false, ""},
      {"empty expected", dir / "abc.jar", "", false, ""},
      {"63 digits", dir / "abc.jar", abc.substr(0, 63), false, ""},
      {"65 digits", dir / "abc.jar", abc + "d", false, ""},
      {"fullwidth digit", dir / "abc.jar", abc.substr(0, 2) + "\xef\xbc\x97" + abc.substr(3), false,
       ""},
      {"empty file", dir / "empty.jar", kEmpty, true, ""},
      {"empty file, capitals", dir / "empty.jar", upper(kEmpty), true, ""},
      {"empty file, other digest", dir / "empty.jar", abc, false, ""},
      {"empty file, empty expected", dir / "empty.jar", "", false, ""},
      {"many blocks", dir / "million.jar", kMillion, true, ""},
      {"larger than the blocks read ahead", dir / "large.jar", largeDigest, true, ""},
      {"another last byte", dir / "large.jar", otherLastByte, false, ""},
      {"backslashes", dir.path() + "\\mods\\sub\\x.jar", abc, true, ""},
      {"missing file", dir / "missing.jar", abc, false, ""},
      {"missing folder", dir.path() + "\\nope\\x.jar", abc, false, ""},
      {"file where a folder should be", dir / "abc.jar/x.jar", abc, false, ""},
      {"empty path", "", kEmpty, false, ""},
      {"folder at the path", folder, abc, false,
       "impossible de calculer SHA256 pour " + folder + ": read " + folder + ": is a directory"},
      {"embedded NUL", nul, abc, false,
       "impossible d'ouvrir " + nul + ": open " + nul + ": invalid argument"},
  };
  const std::size_t before = openDescriptors();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<bool> r = verifyFile(c.path, c.expected);
    if (c.error.empty()) {
      ASSERT_THAT(r, test::IsOk());
      EXPECT_EQ(*r, c.match);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text(), c.error);
      ASSERT_NE(r.error().cause(), nullptr);
    }
  }
  EXPECT_EQ(openDescriptors(), before) << "a file was left open";
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.jar"));
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
}

TEST(VerifyFile, AFileItCannotOpenIsAnError) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  writeFile(dir / "secret.jar", "abc");
  ::chmod((dir / "secret.jar").c_str(), 0);
  const std::string path = dir.path() + "\\secret.jar";
  auto got = asOrdinaryUser([&] {
    Result<bool> r = verifyFile(path, kAbc);
    return r ? std::string("no error") : r.error().text();
  });
  if (!got) GTEST_SKIP() << "cannot drop root's rights to check a refused open";
  EXPECT_EQ(*got, "impossible d'ouvrir " + path + ": open " + path + ": permission denied");
}

// Streams 1 MiB through a FIFO into verifyFile. The writes only complete if verifyFile reads
// everything, so a check that gave up early on a hopeless expected digest would stall here.
TEST(VerifyFile, ReadsTheWholeFileWhateverTheExpectedDigest) {
  constexpr std::size_t total = 1 << 20;
  const std::string content(total, 'q');
  const std::string digest = sha256Of(content);

  for (const std::string& expected : {std::string(), std::string("pas un condensat"), digest}) {
    SCOPED_TRACE(expected);
    TempDir dir;
    const std::string fifo = dir / "stream.jar";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // Read-write so that a writer exists before verifyFile opens: no end of file until we close.
    const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto result = std::async(std::launch::async, [&] { return verifyFile(fifo, expected); });
    std::size_t written = 0;
    while (written < total) {
      const ssize_t n = ::write(fd, content.data() + written, total - written);
      if (n > 0) {
        written += static_cast<std::size_t>(n);
        continue;
      }
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 3000) != 1) break;
    }
    ::close(fd);
    EXPECT_EQ(written, total) << "verifyFile stopped reading";
    Result<bool> r = result.get();
    ASSERT_THAT(r, test::IsOk());
    EXPECT_EQ(*r, expected == digest);
  }
}

}  // namespace
}  // namespace tessaril
