// Windows' own reading of a branded tessaril.exe: the image checksum that imagehlp computes
// (MapFileAndCheckSum) is the one branding wrote into the header.
#include <windows.h>
// clang-format off
#include <imagehlp.h>
// clang-format on

#include <gtest/gtest.h>

#include "publish/brand.hpp"
#include "publish/publish.hpp"
#include "support/files.hpp"
#include "support/matchers.hpp"
#include "sys/win32/utf16.hpp"

namespace tessaril {
namespace {

TEST(BrandedChecksum, WindowsComputesTheOneInTheHeader) {
  test::TempDir dir;
  // The program as built, beside the tests' folder.
  Result<publish::ProgramImage> image = publish::readProgram("../tessaril.exe");
  ASSERT_THAT(image, test::IsOk());
  settings::ReleaseSettings s;
  s.origin = settings::Origin::Branded;
  s.releaseHost = "mods.example.org:8443";
  const std::string out = dir / "branded.exe";
  ASSERT_TRUE(publish::writeNewFile(out, publish::brandedBytes(*image, s), 0755, false));

  DWORD header = 0, computed = 0;
  const auto wide = sys::widen(out);
  ASSERT_TRUE(wide);
  ASSERT_EQ(MapFileAndCheckSumW(wide->c_str(), &header, &computed), CHECKSUM_SUCCESS);
  EXPECT_NE(header, 0u);
  EXPECT_EQ(header, computed);
}

}  // namespace
}  // namespace tessaril
