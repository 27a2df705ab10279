// The executable's resources as Windows itself finds them: this test program links the program's
// resource script and reads its own module through the resource and version APIs.
#include <windows.h>
// clang-format off
#include <winver.h>
// clang-format on

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string resourceBytes(LPCWSTR type, LPCWSTR name) {
  HRSRC info = FindResourceW(nullptr, name, type);
  if (info == nullptr) return {};
  HGLOBAL handle = LoadResource(nullptr, info);
  const void* data = LockResource(handle);
  return std::string(static_cast<const char*>(data), SizeofResource(nullptr, info));
}

BOOL CALLBACK collectName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR out) {
  auto* names = reinterpret_cast<std::vector<std::uintptr_t>*>(out);
  names->push_back(IS_INTRESOURCE(name) ? reinterpret_cast<std::uintptr_t>(name) : 0);
  return TRUE;
}

#pragma pack(push, 2)
struct GroupHeader {
  WORD reserved, type, count;
};
struct GroupEntry {
  BYTE width, height, colors, reserved;
  WORD planes, bitCount;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST(Resources, IconGroupThreeIsTheOnlyOneWithSixPngImages) {
  std::vector<std::uintptr_t> groups;
  EnumResourceNamesW(nullptr, RT_GROUP_ICON, collectName, reinterpret_cast<LONG_PTR>(&groups));
  ASSERT_EQ(groups, std::vector<std::uintptr_t>{3});

  const std::string group = resourceBytes(RT_GROUP_ICON, MAKEINTRESOURCEW(3));
  ASSERT_GE(group.size(), sizeof(GroupHeader));
  GroupHeader header;
  std::memcpy(&header, group.data(), sizeof header);
  EXPECT_EQ(header.type, 1);
  ASSERT_EQ(header.count, 6);
  ASSERT_EQ(group.size(), sizeof(GroupHeader) + 6 * sizeof(GroupEntry));
  const int sizes[] = {256, 128, 64, 32, 24, 16};
  for (int i = 0; i < 6; ++i) {
    GroupEntry e;
    std::memcpy(&e, group.data() + sizeof header + i * sizeof e, sizeof e);
    SCOPED_TRACE(sizes[i]);
    EXPECT_EQ(e.width == 0 ? 256 : e.width, sizes[i]);
    EXPECT_EQ(e.height == 0 ? 256 : e.height, sizes[i]);
    EXPECT_EQ(e.bitCount, 32);
    const std::string image = resourceBytes(RT_ICON, MAKEINTRESOURCEW(e.id));
    EXPECT_EQ(image.size(), e.bytes);
    EXPECT_EQ(image.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  }
  // What the window does with it: load the icon by its number.
  HANDLE icon = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(3), IMAGE_ICON, 32, 32, 0);
  EXPECT_NE(icon, nullptr);
  if (icon != nullptr) DestroyIcon(static_cast<HICON>(icon));
}

std::wstring versionString(const std::vector<char>& block, const wchar_t* name) {
  std::wstring query = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
  void* value = nullptr;
  UINT len = 0;
  if (!VerQueryValueW(block.data(), query.c_str(), &value, &len) || len == 0) return L"<none>";
  return std::wstring(static_cast<const wchar_t*>(value), len - 1);
}

TEST(Resources, VersionRecord) {
  wchar_t self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  const DWORD size = GetFileVersionInfoSizeW(self, nullptr);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(self, 0, size, block.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);  // 1.0
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);           // .0.0
  EXPECT_EQ(fixed->dwProductVersionMS, 0u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
  EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u);

  EXPECT_EQ(versionString(block, L"CompanyName"), L"tessaril");
  EXPECT_EQ(versionString(block, L"FileDescription"), L"tessaril");
  EXPECT_EQ(versionString(block, L"ProductName"), L"tessaril");
  EXPECT_EQ(versionString(block, L"ProductVersion"), L"1.0.0");
  EXPECT_EQ(versionString(block, L"FileVersion"), L"<none>");
  EXPECT_NE(versionString(block, L"Comments"), L"<none>");
  EXPECT_NE(versionString(block, L"LegalCopyright"), L"<none>");
}

TEST(Resources, ApplicationManifestAsTheLoaderReadsIt) {
  const std::string manifest = resourceBytes(RT_MANIFEST, MAKEINTRESOURCEW(1));
  ASSERT_FALSE(manifest.empty());
  for (const char* needle : {
           R"(level="asInvoker")", R"(uiAccess="false")", ">permonitorv2,system<", ">true</dpiAware>",
           R"(name="Microsoft.Windows.Common-Controls" version="6.0.0.0")",
           R"(publicKeyToken="6595b64144ccf1df")", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
           "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
           "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}) {
    EXPECT_NE(manifest.find(needle), std::string::npos) << needle;
  }
}

}  // namespace
