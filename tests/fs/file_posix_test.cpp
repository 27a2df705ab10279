// The file layer on Linux: its error texts, links, modes, FIFOs and file-size limits are POSIX's
// (Windows' are in fs_win32/).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "fs/file.hpp"
#include "fs/ordinary_user_posix.hpp"
#include "support/files.hpp"
#include "support/matchers.hpp"

namespace tessaril::fs {
namespace {

using test::asOrdinaryUser;
using test::readFile;
using test::TempDir;
using test::writeFile;

std::span<const std::byte> bytes(std::string_view s) {
  return std::as_bytes(std::span(s));
}

// Reads the file to its end in pieces of `block` bytes.
Result<std::string> readAll(File& file, std::size_t block) {
  std::string out;
  std::vector<std::byte> buf(block);
  for (;;) {
    auto n = file.read(buf);
    if (!n) return std::move(n).error();
    if (*n == 0) return out;
    out.append(reinterpret_cast<const char*>(buf.data()), *n);
  }
}

std::string withNul(const std::string& dir) {
  return dir + std::string("/a\0b.jar", 8);
}

TEST(FileOpen, FailuresQuoteThePathAsPassedAndTellMissingApart) {
  TempDir dir;
  writeFile(dir / "file.jar", "x");
  ::mkdir((dir / "folder").c_str(), 0755);
  const std::string nul = withNul(dir.path());
  struct Case {
    const char* name;
    bool create;  // createTruncate rather than openRead
    std::string path;
    std::string text;
    bool notExist;
  };
  const Case cases[] = {
      {"missing file", false, dir / "missing.jar",
       "open " + dir / "missing.jar" + ": no such file or directory", true},
      {"missing folder on the path", false, dir / "nope\\x.jar",
       "open " + dir / "nope\\x.jar" + ": no such file or directory", true},
      {"file where a folder should be", false, dir / "file.jar/x.jar",
       "open " + dir / "file.jar/x.jar" + ": not a directory", true},
      {"empty path", false, "", "open : no such file or directory", true},
      {"embedded NUL", false, nul, "open " + nul + ": invalid argument", false},
      {"create in a missing folder", true, dir / "nope/x.jar",
       "open " + dir / "nope/x.jar" + ": no such file or directory", true},
      {"create over a folder", true, dir / "folder", "open " + dir / "folder" + ": is a directory",
       false},
      {"create with empty path", true, "", "open : no such file or directory", true},
      {"create with embedded NUL", true, nul, "open " + nul + ": invalid argument", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = c.create ? File::createTruncate(c.path) : File::openRead(c.path);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().text(), c.text);
    EXPECT_EQ(isNotExist(file.error()), c.notExist);
    // Wrapping keeps the answer.
    EXPECT_EQ(isNotExist(errorf("autour: %w", file.error())), c.notExist);
  }
  // A NUL must not have cut the path short and created "a".
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
}

TEST(FileOpen, BackslashesReachTheSameFilesAsSlashes) {
  TempDir dir;
  ::mkdir((dir / "sub").c_str(), 0755);
  writeFile(dir / "sub/a.jar", "contenu");

  auto in = File::openRead(dir.path() + "\\sub\\a.jar");
  ASSERT_THAT(in, test::IsOk());
  EXPECT_EQ(in->path(), dir.path() + "\\sub\\a.jar");
  auto text = readAll(*in, 3);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "contenu");

  auto out = File::createTruncate(dir.path() + "\\sub\\b.jar");
  ASSERT_THAT(out, test::IsOk());
  ASSERT_TRUE(out->writeAll(bytes("neuf")));
  ASSERT_TRUE(out->close());
  EXPECT_EQ(readFile(dir / "sub/b.jar"), "neuf");
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "\\sub\\b.jar"));
}

TEST(FileRead, AFolderOpensAndItsFirstReadFails) {
  TempDir dir;
  auto file = File::openRead(dir.path());
  ASSERT_THAT(file, test::IsOk());
  std::byte buf[16];
  auto n = file->read(buf);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().text(), "read " + dir.path() + ": is a directory");
  EXPECT_EQ(n.error().sysCode(), EISDIR);
  EXPECT_FALSE(isNotExist(n.error()));
}

TEST(FileRead, ReadsInBlocksToTheEndAndCloseIsIdempotent) {
  TempDir dir;
  std::string content;
  for (int i = 0; i < 10007; ++i) content += static_cast<char>(i * 31 % 251);
  writeFile(dir / "f.bin", content);

  auto file = File::openRead(dir / "f.bin");
  ASSERT_TRUE(file);
  auto all = readAll(*file, 4096);
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, content);
  std::byte buf[8];
  auto again = file->read(buf);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, 0u);

  EXPECT_TRUE(file->close());
  EXPECT_TRUE(file->close());
  auto afterClose = file->read(buf);
  ASSERT_FALSE(afterClose);
  EXPECT_EQ(afterClose.error().text(), "read " + dir / "f.bin" + ": bad file descriptor");

  // A moved-from file owns nothing; the one it moved into still reads.
  auto first = File::openRead(dir / "f.bin");
  ASSERT_TRUE(first);
  File moved = std::move(*first);
  EXPECT_TRUE(first->close());
  auto n = moved.read(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, sizeof buf);
}

TEST(FileRead, OpeningAFifoWithoutWriterDoesNotHang) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  auto file = File::openRead(dir / "fifo");
  ASSERT_THAT(file, test::IsOk());
  std::byte buf[8];
  auto n = file->read(buf);
  ASSERT_THAT(n, test::IsOk());
  EXPECT_EQ(*n, 0u);
}

TEST(FileCreate, TruncatesALongerFileAndMakesNewOnesReadWriteForAll) {
  TempDir dir;
  writeFile(dir / "old.jar", "0123456789");
  auto file = File::createTruncate(dir / "old.jar");
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->writeAll(bytes("ab")));
  ASSERT_TRUE(file->writeAll({}));
  ASSERT_TRUE(file->close());
  EXPECT_EQ(readFile(dir / "old.jar"), "ab");

  const mode_t old = ::umask(0);
  auto fresh = File::createTruncate(dir / "new.jar");
  ::umask(old);
  ASSERT_TRUE(fresh);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "new.jar").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  ASSERT_TRUE(fresh->writeAll(bytes("xyz")));
  ASSERT_TRUE(fresh->close());
  EXPECT_EQ(readFile(dir / "new.jar"), "xyz");
}

// A link planted at the temporary file's name must not carry the download out of the folder:
// neither to an existing file (which would be truncated) nor to a missing one (which would be
// created). A link higher up the path is the user's own set-up and is followed.
TEST(FileCreate, RefusesALinkAtItsOwnNameButFollowsLinksOnThePath) {
  TempDir dir;
  TempDir outside;
  writeFile(outside / "victim.jar", "intact");
  ASSERT_EQ(::symlink((outside / "victim.jar").c_str(), (dir / "a.jar.download").c_str()), 0);
  ASSERT_EQ(::symlink((outside / "new.jar").c_str(), (dir / "b.jar.download").c_str()), 0);
  for (const char* name : {"a.jar.download", "b.jar.download"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.path() + "\\" + name;
    auto file = File::createTruncate(path);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().text(), "open " + path + ": too many levels of symbolic links");
    EXPECT_FALSE(isNotExist(file.error()));
  }
  EXPECT_EQ(readFile(outside / "victim.jar"), "intact");
  EXPECT_FALSE(std::filesystem::exists(outside / "new.jar"));

  ASSERT_EQ(::symlink(outside.path().c_str(), (dir / "linked").c_str()), 0);
  auto through = File::createTruncate(dir.path() + "\\linked\\c.jar.download");
  ASSERT_THAT(through, test::IsOk());
  ASSERT_TRUE(through->writeAll(bytes("c")));
  ASSERT_TRUE(through->close());
  EXPECT_EQ(readFile(outside / "c.jar.download"), "c");
}

// The temporary download file is always a new file of our own: a leftover is replaced, and
// whatever was planted at the name (a hard link, a link to a file or to nothing) is removed, never
// written through; what it led to keeps its bytes or stays absent.
TEST(FileCreateNew, ReplacesWhatStandsAtTheNameAndNeverWritesThroughIt) {
  TempDir dir;
  TempDir outside;
  struct Case {
    const char* name;
    std::function<void(const std::string& path)> plant;
    std::string outsideAfter;  // the victim's content afterwards; empty: it must not exist
  };
  const Case cases[] = {
      {"nothing there", [](const std::string&) {}, ""},
      {"leftover, longer", [](const std::string& p) { writeFile(p, "a much longer leftover"); },
       ""},
      {"hard link",
       [&](const std::string& p) {
         writeFile(outside / "hard.jar", "intact");
         ASSERT_EQ(::link((outside / "hard.jar").c_str(), p.c_str()), 0);
       },
       "intact"},
      {"link to a file",
       [&](const std::string& p) {
         writeFile(outside / "soft.jar", "intact");
         ASSERT_EQ(::symlink((outside / "soft.jar").c_str(), p.c_str()), 0);
       },
       "intact"},
      {"link to nothing",
       [&](const std::string& p) {
         ASSERT_EQ(::symlink((outside / "dangling.jar").c_str(), p.c_str()), 0);
       },
       ""},
  };
  const mode_t old = ::umask(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.path() + "\\" + c.name + ".download";
    c.plant(dir / (std::string(c.name) + ".download"));
    auto file = File::createFresh(path);
    ASSERT_THAT(file, test::IsOk());
    ASSERT_TRUE(file->writeAll(bytes("new")));
    ASSERT_TRUE(file->close());
    struct stat st {};
    ASSERT_EQ(::lstat((dir / (std::string(c.name) + ".download")).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
    EXPECT_EQ(readFile(dir / (std::string(c.name) + ".download")), "new");
  }
  ::umask(old);
  EXPECT_EQ(readFile(outside / "hard.jar"), "intact");
  EXPECT_EQ(readFile(outside / "soft.jar"), "intact");
  EXPECT_FALSE(std::filesystem::exists(outside / "dangling.jar"));

  // A folder at the name stays, and says why; a missing folder on the way reads as missing.
  ::mkdir((dir / "folder.download").c_str(), 0755);
  auto folder = File::createFresh(dir.path() + "\\folder.download");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text(), "open " + dir.path() + "\\folder.download: is a directory");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.download"));
  auto missing = File::createFresh(dir.path() + "\\nope\\a.download");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(isNotExist(missing.error())) << missing.error().text();
}

TEST(FileWrite, GoesOnAfterAPartialWriteAndReportsTheSystemsReason) {
  TempDir dir;
  auto file = File::createTruncate(dir.path() + "\\big.bin");
  ASSERT_TRUE(file);
  // A file-size limit makes the first write partial and the next one fail; root is bound too.
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string block(3000, 'z');
  Status written = file->writeAll(bytes(block));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, oldHandler);

  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text(), "write " + dir.path() + "\\big.bin: file too large");
  EXPECT_EQ(written.error().sysCode(), EFBIG);
  ASSERT_TRUE(file->close());
  EXPECT_EQ(std::filesystem::file_size(dir / "big.bin"), 1000u);
}

TEST(Rename, ReplacesAFileAndFailsOntoAFolderOrFromNothing) {
  TempDir dir;
  writeFile(dir / "a.download", "nouveau");
  writeFile(dir / "a.jar", "ancien contenu");
  ASSERT_TRUE(rename(dir.path() + "\\a.download", dir.path() + "\\a.jar"));
  EXPECT_EQ(readFile(dir / "a.jar"), "nouveau");
  EXPECT_FALSE(std::filesystem::exists(dir / "a.download"));

  ::mkdir((dir / "folder.jar").c_str(), 0755);
  writeFile(dir / "b.download", "b");
  const std::string nul = withNul(dir.path());
  struct Case {
    std::string from, to, text;
  } cases[] = {
      {dir / "b.download", dir / "folder.jar",
       "rename " + dir / "b.download" + " " + dir / "folder.jar" + ": is a directory"},
      {dir / "none", dir / "c.jar",
       "rename " + dir / "none" + " " + dir / "c.jar" + ": no such file or directory"},
      {dir / "b.download", nul, "rename " + dir / "b.download" + " " + nul + ": invalid argument"},
  };
  for (const Case& c : cases) {
    Status s = rename(c.from, c.to);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), c.text);
  }
  EXPECT_EQ(readFile(dir / "b.download"), "b");
  EXPECT_TRUE(std::filesystem::is_empty(dir / "folder.jar"));
}

TEST(Remove, RemovesFilesOnly) {
  TempDir dir;
  writeFile(dir / "a.download", "x");
  ASSERT_TRUE(remove(dir.path() + "\\a.download"));
  EXPECT_FALSE(std::filesystem::exists(dir / "a.download"));

  ::mkdir((dir / "folder").c_str(), 0755);
  Status missing = remove(dir / "a.download");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "remove " + dir / "a.download" + ": no such file or directory");
  Status folder = remove(dir / "folder");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text(), "remove " + dir / "folder" + ": is a directory");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
}

TEST(MkdirAll, CreatesMissingParentsWithMode0755AndNamesWhatFailed) {
  TempDir dir;
  writeFile(dir / "file", "x");
  const std::string nul = withNul(dir.path());
  struct Case {
    const char* name;
    std::string path;
    std::string error;  // empty: success
    std::string made;   // a folder that must exist afterwards
  };
  const Case cases[] = {
      {"nested, mixed separators", dir.path() + "\\.minecraft\\mods/sub", "",
       dir / ".minecraft/mods/sub"},
      {"already there", dir / ".minecraft/mods", "", dir / ".minecraft/mods"},
      {"trailing separators", dir.path() + "\\t\\u\\\\", "", dir / "t/u"},
      {"doubled separators", dir / "d//e", "", dir / "d/e"},
      {"file at the path", dir / "file", "mkdir " + dir / "file" + ": not a directory", ""},
      {"file on the path", dir.path() + "\\file\\x\\y",
       "mkdir " + dir.path() + "\\file: not a directory", ""},
      {"empty path", "", "mkdir : no such file or directory", ""},
      {"embedded NUL", nul, "mkdir " + nul + ": invalid argument", ""},
  };
  const mode_t old = ::umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status s = mkdirAll(c.path);
    if (c.error.empty()) {
      EXPECT_TRUE(s) << s.error().text();
      EXPECT_TRUE(std::filesystem::is_directory(c.made));
    } else {
      ASSERT_FALSE(s);
      EXPECT_EQ(s.error().text(), c.error);
    }
  }
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat((dir / ".minecraft").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
}

TEST(Permissions, RefusalsReadPermissionDenied) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  writeFile(dir / "secret.jar", "x");
  ::chmod((dir / "secret.jar").c_str(), 0);
  ::mkdir((dir / "locked").c_str(), 0755);
  writeFile(dir / "locked/b.download", "leftover");
  ::chmod((dir / "locked").c_str(), 0555);
  // Each line: the error text of one refused operation.
  auto got = asOrdinaryUser([&] {
    std::string out;
    auto line = [&out](const Error& e) { out += e.text() + "\n"; };
    auto r = File::openRead(dir / "secret.jar");
    if (!r) line(r.error());
    auto c = File::createTruncate(dir.path() + "\\locked\\a.download");
    if (!c) line(c.error());
    auto n = File::createFresh(dir.path() + "\\locked\\b.download");
    if (!n) line(n.error());
    if (Status m = mkdirAll(dir.path() + "\\locked\\x\\y"); !m) line(m.error());
    return out;
  });
  if (!got) GTEST_SKIP() << "cannot drop root's rights to check permission refusals";
  EXPECT_EQ(*got, "open " + dir / "secret.jar" + ": permission denied\n" + "open " + dir.path() +
                      "\\locked\\a.download: permission denied\n" + "remove " + dir.path() +
                      "\\locked\\b.download: permission denied\n" + "mkdir " + dir.path() +
                      "\\locked\\x: permission denied\n");
  EXPECT_EQ(readFile(dir / "locked/b.download"), "leftover");
}

}  // namespace
}  // namespace tessaril::fs
