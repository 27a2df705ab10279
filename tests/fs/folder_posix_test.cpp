// Folders on Linux: symbolic links and FIFOs made with POSIX calls (Windows' are in fs_win32/).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>

#include "fs/file.hpp"
#include "fs/folder.hpp"
#include "support/files.hpp"
#include "support/matchers.hpp"

namespace tessaril::fs {
namespace {

using test::TempDir;
using test::writeFile;

// The walk of the publishing tool stands on these two: what each name is without following it,
// and where it leads once followed.
TEST(Folder, ListsKindsWithoutFollowingAndResolvesWhereANameLeads) {
  TempDir dir;
  TempDir outside;
  writeFile(dir / "a.jar", "abc");
  writeFile(dir / "relé/模组.jar", "x");
  writeFile(outside / "far.jar", "12345");
  ASSERT_EQ(::symlink((outside / "far.jar").c_str(), (dir / "out.jar").c_str()), 0);
  ASSERT_EQ(::symlink("relé", (dir / "near").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "gone").c_str(), (dir / "dangling").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "loop").c_str(), (dir / "loop").c_str()), 0);
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

  auto listed = listFolder(dir.path() + "\\");
  ASSERT_THAT(listed, test::IsOk());
  std::map<std::string, Kind> kinds;
  for (const FolderEntry& e : *listed) kinds[e.name] = e.kind;
  const std::map<std::string, Kind> want = {
      {"a.jar", Kind::File}, {"relé", Kind::Folder},   {"out.jar", Kind::Link},
      {"near", Kind::Link},  {"dangling", Kind::Link}, {"loop", Kind::Link},
      {"pipe", Kind::Other},
  };
  EXPECT_EQ(kinds, want);

  const std::string real = resolve(dir.path()).value().path;
  struct Case {
    const char* name;
    std::string path, resolved;
    Kind kind;
    unsigned long long size;
  } cases[] = {
      {"file", dir.path() + "\\a.jar", real + "/a.jar", Kind::File, 3},
      {"link leaving", dir / "out.jar", resolve(outside.path()).value().path + "/far.jar",
       Kind::File, 5},
      {"link inside", dir.path() + "\\near\\模组.jar", real + "/relé/模组.jar", Kind::File, 1},
      {"folder", dir / "near", real + "/relé", Kind::Folder, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = resolve(c.path);
    ASSERT_THAT(r, test::IsOk());
    EXPECT_EQ(r->path, c.resolved);
    EXPECT_EQ(r->kind, c.kind);
    EXPECT_EQ(r->size, c.size);
  }
  for (const char* broken : {"dangling", "loop", "missing"}) {
    SCOPED_TRACE(broken);
    auto r = resolve(dir / broken);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().text().starts_with("open " + dir / broken + ": ")) << r.error().text();
  }
  EXPECT_TRUE(isNotExist(resolve(dir / "missing").error()));
  auto none = listFolder(dir / "missing");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "open " + dir / "missing" + ": no such file or directory");
}

}  // namespace
}  // namespace tessaril::fs
