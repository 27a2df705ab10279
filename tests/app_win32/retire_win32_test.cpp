// Retiring files on Windows: what another program holding a file, or the file's own read-only
// attribute, does to the removal and to the comparison before it.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "app/install_run.hpp"
#include "app/paths.hpp"
#include "fs/file_win32.hpp"
#include "sys/win32/utf16.hpp"

namespace tessaril {
namespace {

std::wstring wide(const std::string& s) {
  return sys::widen(s).value();
}

// Another program's handle on a file, with the sharing it grants.
struct Held {
  HANDLE h;
  Held(const std::string& path, DWORD share)
      : h(CreateFileW(wide(path).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~Held() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

class RetireWin32Test : public InstallRunTest {
 protected:
  void publishRetired(const std::string& path, const std::string& bytes) {
    publish({}, {{"retired", nlohmann::ordered_json::array(
                                 {{{"path", path}, {"sha256", test::sha256Hex(bytes)}}})}});
  }
  std::string destination(const std::string& cleaned) {
    Result<std::string> modsDir = minecraftModsDir();
    return modsDir ? destinationPath(*modsDir, cleaned) : "no mods folder";
  }
};

TEST_F(RetireWin32Test, AFileHeldWithoutDeleteSharingEndsTheRunAndStays) {
  makeMods();
  test::writeFile(inMods("old.jar"), "old");
  publishRetired("old.jar", "old");
  std::string status;
  {
    Held other(inMods("old.jar"), FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(other.h, INVALID_HANDLE_VALUE);
    status = app->UpdateMods();
  }
  EXPECT_EQ(status, "Erreur: impossible de retirer old.jar: remove " + destination("old.jar") +
                        ": " + fs::win32::reasonText(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(test::readFile(inMods("old.jar")), "old");
  // Once it is let go, the next run retires it.
  EXPECT_EQ(app->UpdateMods(), "Mise à jour terminée");
  EXPECT_FALSE(test::exists(inMods("old.jar")));
}

TEST_F(RetireWin32Test, AFileThatCannotBeReadIsLeftAlone) {
  makeMods();
  test::writeFile(inMods("old.jar"), "old");
  publishRetired("old.jar", "old");
  {
    Held other(inMods("old.jar"), 0);
    ASSERT_NE(other.h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(app->UpdateMods(), "Mise à jour terminée");
  }
  EXPECT_EQ(test::readFile(inMods("old.jar")), "old");
  EXPECT_EQ(context->progress().size(), 3u);
}

TEST_F(RetireWin32Test, AReadOnlyFileEndsTheRunAndStays) {
  makeMods();
  test::writeFile(inMods("old.jar"), "old");
  ASSERT_TRUE(SetFileAttributesW(wide(inMods("old.jar")).c_str(), FILE_ATTRIBUTE_READONLY));
  publishRetired("old.jar", "old");
  const std::string status = app->UpdateMods();
  EXPECT_EQ(status, "Erreur: impossible de retirer old.jar: remove " + destination("old.jar") +
                        ": " + fs::win32::reasonText(ERROR_ACCESS_DENIED));
  EXPECT_EQ(test::readFile(inMods("old.jar")), "old");
  SetFileAttributesW(wide(inMods("old.jar")).c_str(), FILE_ATTRIBUTE_NORMAL);
}

}  // namespace
}  // namespace tessaril
